// The stream base: what every kind of stream shares.
#include "kernel.h"

void CStream::Close() { m_nMode.store(0, std::memory_order_release); }

CStream::~CStream() = default;
