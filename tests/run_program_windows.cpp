// Windows: starting the converter with its standard handles on files.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "tests/run_program.h"

namespace {

// Runs the converter as a child process and collects its exit code and output through files.
// runConverter writes the input to a scratch file, opens inheritable handles, has startConverter
// launch the child, waits for it, then reads the files back. startConverter builds one command
// line, each argument widened from UTF-8 and quoted. ScopedVariable objects must be alive when the
// child starts, because it takes its environment from this process.
std::wstring widen(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

// One argument quoted so that the C runtime's parser reads it back whole.
std::wstring quote(const std::wstring& argument) {
  // An empty argument needs quotes as well, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  // Length of the current run of backslashes, held back until the next character shows whether
  // they must double. One backslash before a quote comes out as three, then the quote; one before
  // a letter stays single.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only before a quote, which gets one of its own.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// A handle the child inherits. Backup semantics open a folder too.
HANDLE inheritable(const std::string& path, bool write) {
  // TRUE marks the handle inheritable; without it the child could not use the handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Sets an environment variable for the children started meanwhile.
class ScopedVariable {
 public:
  // An empty value leaves the variable as it is. The name is kept as a pointer, so it must outlive
  // the object.
  ScopedVariable(const wchar_t* name, const std::string& value) : name_(name) {
    wchar_t old[32768];
    const DWORD length = GetEnvironmentVariableW(name, old, 32768);
    // On success the length excludes the terminator; a larger value would be the size needed, with
    // no usable text in the buffer.
    had_ = length > 0 && length < 32768;
    if (had_) old_ = old;
    if (!value.empty()) SetEnvironmentVariableW(name, widen(value).c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  bool had_;
  std::wstring old_;
};

}  // namespace

// The caller owns the returned process handle and must close it. A null processId is allowed.
void* startConverter(const std::vector<std::string>& arguments, unsigned long flags,
                     unsigned long* processId, void* input, void* output, void* error,
                     const std::string& workingDirectory) {
  std::wstring commandLine = L"vrml-finalize";
  for (const std::string& argument : arguments) commandLine += L" " + quote(widen(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const std::wstring folder = widen(workingDirectory);
  // CreateProcessW may write into the command line, hence a mutable buffer. A null folder means
  // this process's current one.
  if (!CreateProcessW(widen(VRML_FINALIZE_BINARY).c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                      flags, nullptr, folder.empty() ? nullptr : folder.c_str(), &startup,
                      &process)) {
    throw std::runtime_error("cannot start " VRML_FINALIZE_BINARY);
  }
  CloseHandle(process.hThread);
  if (processId != nullptr) *processId = process.dwProcessId;
  return process.hProcess;
}

ProgramResult runConverter(const std::vector<std::string>& arguments,
                           const ProgramOptions& options) {
  // Negative numbers and an empty wrapper mean unset.
  if (options.fileSizeLimit >= 0 || options.umask >= 0 || options.user >= 0 ||
      !options.wrapper.empty()) {
    throw std::logic_error("an option Windows has no equivalent of");
  }
  const ScratchFolder scratch;
  const std::string inPath = scratch.path("stdin"), outPath = scratch.path("stdout"),
                    errPath = scratch.path("stderr");
  writeFile(inPath, options.input);
  const HANDLE in = inheritable(options.stdinPath.empty() ? inPath : options.stdinPath, false);
  const HANDLE out = inheritable(options.stdoutPath.empty() ? outPath : options.stdoutPath, true);
  const HANDLE err = inheritable(errPath, true);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open the standard handles");
  }
  DWORD code = 0;
  {
    // TMP, then TEMP, names the temporary folder.
    const ScopedVariable tmp(L"TMP", options.tmpdir), temp(L"TEMP", options.tmpdir);
    const HANDLE process = startConverter(arguments, 0, nullptr, in,
                                          options.closeStdout ? nullptr : out, err,
                                          options.workingDirectory);
    // Must come before the exit code is read, since a running process reports 259 (STILL_ACTIVE).
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  ProgramResult result;
  // As %ERRORLEVEL% shows it: a failure must be 255 here too, never -1,
  // which `if errorlevel 1` takes for success.
  result.status = static_cast<int>(code);
  if (options.stdoutPath.empty()) result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

