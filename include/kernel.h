#pragma once
// The kernel library: streams, the package file system, the log and the
// assertion report.
#include "cn/export.h"
