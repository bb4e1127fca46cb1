#pragma once
// The checks of a loaded description (codec/check.cpp): its head, the bounds
// of a type record, and every type record a body type reaches. The codec runs
// them before any walk may use the block; the description tools run them
// before they read one. Internal to the codec.
#include <cstdint>

#include "codec/description.h"

namespace cn::codec {

// Checks the head of a description block of nSize bytes: total size, magic
// and format version.
bool CheckDescHead(const char* pDesc, int64_t nSize);

// Returns the type record at data offset nOffset of the block when its head
// and field records lie inside the block and its own offset is right; null
// otherwise. Fields are not checked.
const STypeDesc* TypeRecordAt(const char* pDesc, int64_t nSize, int64_t nOffset);

// Checks every type record reachable from the body type at nOffset: record
// bounds, element sizes, counts, host offsets, size fields and the order of
// union cases. Cycles are allowed (the walk's depth limit ends them).
// Records already in pSeen (one flag per data byte) are skipped.
bool CheckTypeGraph(const char* pDesc, int64_t nSize, int64_t nOffset, uint8_t* pSeen);

}  // namespace cn::codec
