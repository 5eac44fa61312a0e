// function_length FILE...: says which functions of the named C++ sources
// are longer than function_length::kMostLines, as FILE:LINE: lines, and
// exits 1 if any is (or if a file's braces do not pair up), 2 if a file
// cannot be read or none is named.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/function_length.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: function_length FILE...\n");
    return 2;
  }
  size_t functions = 0;
  bool faulty = false;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad()) {
      std::fprintf(stderr, "function_length: cannot read %s\n", argv[i]);
      return 2;
    }
    const function_length::Scan found = function_length::scan(source);
    functions += found.functions.size();
    for (const std::string& fault : function_length::faults(argv[i], found)) {
      std::printf("%s\n", fault.c_str());
      faulty = true;
    }
  }
  if (!faulty) {
    std::printf("%zu functions in %d files, none longer than %d lines\n", functions, argc - 1,
                function_length::kMostLines);
  }
  return faulty ? 1 : 0;
}
