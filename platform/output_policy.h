// Inside the platform layer: what the POSIX and the Windows halves share.
// The Output's policy is written once, in platform/output.cpp: which way an
// output is reached (standard output, a copy into the path, or a spool that
// replaces the file), the order of its steps, and what a failure leaves.
// Each system supplies the few calls declared in platform/output_system.h,
// in its own output.cpp, and its own part of the Output's state.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// The system's error number `number` (errno on POSIX, a Win32 code on
// Windows) as an error, and the one the calling thread's last system call
// left (errno; GetLastError()).
inline std::error_code systemError(int number) { return {number, std::system_category()}; }
std::error_code lastError();

// Held around every step that names a spool, renames it over an output or
// removes it. A stop handler (a signal, Ctrl-C) takes the gate too and
// keeps it, so it finds each spool either still a spool or already the
// output, never in between, and no spool takes an output's name after it
// ran. POSIX also blocks the handled signals on this thread meanwhile.
class StopGate {
 public:
  StopGate();
  ~StopGate();
  StopGate(const StopGate&) = delete;
  StopGate& operator=(const StopGate&) = delete;

 private:
  // What the system restores when the gate is let go (POSIX: the thread's
  // signal mask; Windows keeps nothing).
  alignas(16) unsigned char saved_[128];
};

// Where an output path leads.
enum class Target {
  kNewFile,      // nothing there: a dangling link or a missing name; the target is the new file
  kRegularFile,  // a regular file, reached through any links
  kOther,        // a folder, a device, a pipe, a loop, a bad or too long name
};

// The system's part of one Output: its spool, and what it knows of the
// file it replaces.
struct SystemOutput;

struct Output::State {
  State();
  ~State();

  OutputMode mode = OutputMode::kStandardOutput;
  std::string path;    // as given (UTF-8)
  std::string target;  // kReplace: the file the path leads to, links followed (UTF-8)
  std::error_code error;
  std::string note;
  FileIdentity delivered;
  bool sameAsBefore = false;  // kNew: the name already held the spool's bytes
  std::unique_ptr<SystemOutput> system;
};

// Readies `state` for a new output at `path`: what an earlier one left is
// forgotten, the system's part included.
void startOver(Output::State* state, std::string path);

// What a refusal found at delivery is reported as, on every system: a file
// swapped or written to meanwhile is a failed write (the text was ready);
// anything else (a file that may not be written, a name that cannot be
// looked at) a failed open.
OutputStatus statusOfRefusal(const std::error_code& error);

}  // namespace platform
