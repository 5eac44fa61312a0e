#include <clocale>

#include "cli/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Names are shown as they are where the user's locale can print them.
  std::setlocale(LC_CTYPE, "");
  const int status = runProgram(argc, argv);
  // A run over many files that was asked to stop ends by that stop.
  platform::endIfStopped();
  return status;
}
