// The stream base: what every kind of stream shares.
#include "kernel.h"

void CStream::Close() { m_nMode = 0; }

CStream::~CStream() = default;
