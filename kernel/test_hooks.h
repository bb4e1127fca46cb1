#pragma once
// Hooks of kernel/ that only tests use: module.cpp defines them, and no other
// module code includes this header.

namespace cn::kernel {

class CClientLog;

// Makes log the one WriteLog and friends use (null: none); returns the one
// used before. For tests that read what the module logs.
CClientLog* ReplaceProcessLogForTest(CClientLog* log);

}  // namespace cn::kernel
