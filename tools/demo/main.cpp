// cn-demo: shows the module at work.
#include <iostream>

#include "tools/demo/demo.h"

int main() { return demo::RunDemo(std::cout, std::cerr); }
