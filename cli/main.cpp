#include "cli/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const int status = runProgram(argc, argv);
  // A run over many files that was asked to stop ends by that stop.
  platform::endIfStopped();
  return status;
}
