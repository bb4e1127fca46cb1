#pragma once
// A fixed description with every feature the walk knows, for the fuzzers:
// numbers of each width, strings, a count-field array of structures with size
// prefixes, a union with a default, a size at a place, a version cut field.
#include <vector>

std::vector<char> RichDescription();
