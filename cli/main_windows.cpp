// Windows: the arguments arrive as UTF-16, whatever the code page, and go
// on as UTF-8 like everywhere else.
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/platform.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(platform::narrow(argv[i]));
  // Messages name the program as users call it, whatever path started it.
  if (!arguments.empty()) arguments[0] = "vrml-finalize";
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  // 255, not -1, for a failure: batch files read %ERRORLEVEL% -1 as no error.
  const int status = runProgram(argc, pointers.data());
  // A run over many files that was asked to stop ends by that stop.
  platform::endIfStopped();
  return status;
}
