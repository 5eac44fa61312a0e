// function_length FILE...: names the functions of the C++ sources named
// that are longer than function_length::kMostLines, as FILE:LINE: lines;
// exits 1 if there is any (or if a file's braces do not pair up), 2 if a
// file cannot be read or none is named.
#include <cstdio>
#include <string>
#include <vector>

#include "testing/function_length.h"

int main(int argc, char** argv) {
  return function_length::check(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
