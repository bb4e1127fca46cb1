#pragma once
#include "cn/export.h"
