/*
 * Sorts the arguments by position alone: past a leading -v, even a word with a dash is taken as a
 * path.
 */
#include "driver/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine line{};
  const int count = argc > 0 ? argc - 1 : 0;
  if (count > 3) {
    line.usage = true;
    return line;
  }
  int next = 1;
  if (count >= 1 && std::strcmp(argv[1], "-v") == 0) {
    line.verbose = true;
    ++next;
  }
  // The paths point into argv, not at copies. For "-v P", next and count are both 2, so P is the
  // input and outputPath stays null.
  if (next <= count) line.inputPath = argv[next++];
  if (next <= count) line.outputPath = argv[next];
  return line;
}

void printUsage(const char* programName) {
  std::fprintf(stderr, "usage: %s [-v] [infile] [outfile]\n", programName);
  std::fputs("\t-v : print out replacement info\n", stderr);
  std::fputs("\t(NOTE: infile may equal outfile)\n", stderr);
  std::exit(-1);
}
