// The converter's memory does not grow with its input: fixed buffers, nothing
// obtained per chunk or per word, no input or output held whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/run_program.h"

namespace {

// Peak resident kilobytes of one file-to-file conversion, or -1.
long peakKilobytes(const std::string& input, const std::string& output, bool toStandardOutput) {
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0) _exit(126);
    if (toStandardOutput) execConverter({input});
    execConverter({input, output});
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

TEST(Memory, DoesNotGrowWithTheInput) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  const std::string line =
      "DEF Mover PositionInterpolator { keys [ 0 0.5 1 ] values [ 0 0 0, 1 2 3, 4 5 6 ] }\n"
      "ROUTE Clock.fraction TO Mover.set_fraction\n"
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0.125 -4.5 2, 3 3 3 ] } } }\n";
  std::string small = "#VRML Draft #2 V2.0 utf8\n" + line;
  std::string large = small;
  while (large.size() < (size_t{48} << 20)) large += line;
  large += std::string(5000, 'w') + "\n";  // and a line far longer than a chunk
  writeFile(folder + "/small.wrl", small);
  writeFile(folder + "/large.wrl", large);
  large.clear();
  large.shrink_to_fit();
  for (bool toStandardOutput : {false, true}) {
    SCOPED_TRACE(toStandardOutput ? "to standard output" : "to a file");
    const long smallPeak = peakKilobytes(folder + "/small.wrl", folder + "/out", toStandardOutput);
    const long largePeak = peakKilobytes(folder + "/large.wrl", folder + "/out", toStandardOutput);
    ASSERT_GT(smallPeak, 0);
    ASSERT_GT(largePeak, 0);
    // 48 MB of input, not one more megabyte of memory.
    EXPECT_LT(largePeak - smallPeak, 1024) << smallPeak << " KB, then " << largePeak << " KB";
  }
}

}  // namespace
