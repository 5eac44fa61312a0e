// What the converter needs from the system, and nothing else of it: the
// input, a spool that holds the converted text until it is complete, the
// delivery of that spool (a named output is replaced whole, in one rename;
// standard output, devices and pipes are copied to), and an orderly end on
// Ctrl-C or a signal; for runs over many files, folders, which file a path
// leads to, and the terminal. One implementation for POSIX systems, with the
// Linux fast paths where the build finds them (platform/posix/), one for
// Windows (platform/windows/); nothing outside them includes a system header.
//
// Threads: an Input or an Output belongs to one thread at a time, and any
// number of them may be open at once, on any threads. What they share (the
// record of spools that have a name, which the stop handler removes) is
// guarded inside. Paths are UTF-8 bytes; Windows gets them as UTF-16.
//
// A typical run: startProcess(); Input in; in.open(path); Output out;
// out.open(outputPath); Input::read and Output::write as the stream
// callbacks; in.close(); out.deliver(). An Output that is never delivered
// leaves the old output as it was and no spool behind, whether it is
// destroyed, the process exits, or a signal ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace platform {

// Readies the process; call once, before any other thread starts. Closed
// standard descriptors are opened (so no file of ours takes their number),
// standard input and output pass every byte unchanged (Windows: binary
// mode, ^Z is an ordinary byte), and the stop handlers are installed:
// SIGINT, SIGTERM, SIGHUP and SIGPIPE (Windows: Ctrl-C, Ctrl-Break, closing
// the console, logoff, shutdown) remove every spool that has a name, let
// no spool take an output's name afterwards, and end the process as the
// signal would have; signals the parent ignored stay ignored; SIGXFSZ is
// ignored, so that a file-size limit shows as a failed write.
void startProcess();

// The separator between folder names that the system's users write.
char pathSeparator();

// For runs over many files, which stop between files and still say what
// they did: from now on the first Ctrl-C, SIGINT, SIGTERM or SIGHUP
// (Windows: Ctrl-C or Ctrl-Break) only asks the run to stop, which
// stopRequested() then tells; a second one ends the process at once, as
// startProcess describes. Call on the main thread.
void deferStops();
bool stopRequested();

// If a deferred stop was asked for, removes every spool and ends the
// process as that stop would have ended it; returns otherwise. For main,
// after the run.
void endIfStopped();

// The system's text for an error number kept by Input or Output.
std::string errorText(int error);

// When a file was last read and written, as the system keeps them; filled
// by Input::times and given to Output::setTimes, on the same system.
struct FileTimes {
  int64_t accessed = 0, accessedPart = 0;  // POSIX: seconds and nanoseconds
  int64_t modified = 0, modifiedPart = 0;  // Windows: FILETIME, part unused
};

// The text to convert: standard input, or a file opened by name.
class Input {
 public:
  Input() = default;  // standard input
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens `path` for reading, shared with any other reader or writer;
  // false, with error() set, when it cannot be opened.
  bool open(const char* path);

  // A ReadFunction over an Input: bytes read, 0 at the end, -1 on a read
  // error (error() then says which).
  static ssize_t read(void* input, char* buffer, size_t capacity);

  // Closes a file opened by open(); standard input stays open. Close an
  // input before delivering an output of the same name.
  void close();

  // The times of the file opened by open(); false, with error() set, when
  // they cannot be read.
  bool times(FileTimes* times);

  // The last error number, 0 if none.
  int error() const { return error_; }

  // When the open file (or standard input) was last changed, in local time
  // as diff -u labels a file: "2026-12-17 10:20:30.123456789 +0000"; the
  // time now when the system cannot tell.
  std::string modifiedLabel() const;

 private:
  intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows); -1: standard input
  int error_ = 0;
};

// Room for bytes that may outgrow memory: a file in the temporary folder
// (TMPDIR, else /tmp; Windows: TMP or TEMP) that has no name, or is gone
// once closed, whether the process ends or a signal ends it. Written from
// its start, then read back from its start.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the file; false, with error() set, when it cannot.
  bool open();
  bool write(const char* bytes, size_t length);
  // Goes back to the start for reading.
  bool rewind();
  // Bytes read, 0 at the end, -1 on an error.
  ssize_t read(char* buffer, size_t capacity);
  int error() const { return error_; }

 private:
  intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
  int error_ = 0;
};

// How an output is reached.
enum class OutputMode {
  kStandardOutput,  // a spool in the temporary folder, copied to standard output
  kCopy,            // a spool in the temporary folder, copied into the path at the end:
                    // devices, pipes, and files whose folder takes no new file
  kReplace,         // the spool is made beside the file and takes its name
};

enum class OutputStatus { kDone, kOpenError, kWriteError };

// One output and its spool.
class Output {
 public:
  Output();
  ~Output();  // discard()
  Output(Output&&) noexcept;
  Output& operator=(Output&&) noexcept;

  // Chooses how to reach `path` (null: standard output) and makes the spool
  // to suit. False, with error() set, when no spool can be made. Nothing is
  // written to the output itself until deliver().
  bool open(const char* path);

  // A WriteFunction over an Output: appends to the spool.
  static bool write(void* output, const char* bytes, size_t length);

  // Puts the complete spool where it belongs. kReplace: the file is
  // replaced whole by the spool, which takes over its permission bits, and
  // its owner where that is allowed; a symbolic link stays a link to the
  // new file; other hard links keep the old text. On Windows a reader that
  // holds the file without letting it be replaced is waited for, briefly.
  // kOpenError: the output may not be written (a read-only file, a folder)
  // or cannot be opened; kWriteError: a write, close or the rename failed.
  // On failure a replaced file is as it was and no spool is left; a kCopy
  // output may hold part of the text.
  OutputStatus deliver();

  // Drops the spool; the output stays as it was. Idempotent.
  void discard();

  // kReplace: gives the spool, and so the file it becomes, these times
  // (call it after the last write); false, with error() set, when it
  // cannot. Other modes have no file of their own to date: true.
  bool setTimes(const FileTimes& times);

  // How the output is reached; valid after a successful open().
  OutputMode mode() const;

  // kReplace: the file that will be replaced, links followed.
  const std::string& target() const;

  // The last error number, 0 if none.
  int error() const;

  struct State;  // per platform

 private:
  std::unique_ptr<State> state_;
};

// Many files: listing folders, telling files apart, the terminal.

enum class FileKind { kUnknown, kRegular, kFolder, kLink, kOther };

// Which file a path leads to: the same volume and index is the same file,
// whatever the path.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t links = 0;  // names the file has
  FileKind kind = FileKind::kUnknown;
};

// Looks at `path`, through a link there if `followLinks`; false with
// *error (the system's error number) set when it cannot.
bool identify(const std::string& path, bool followLinks, FileIdentity* identity, int* error);

// Whether `error` says that there is no such file.
bool isNoSuchFile(int error);

struct FolderEntry {
  std::string name;
  FileKind kind;  // kUnknown where the listing does not say
};

// The entries of the folder `path`, without "." and "..", in no order;
// false with *error set when it cannot be read.
bool listFolder(const std::string& path, std::vector<FolderEntry>* entries, int* error);

// The width of the terminal that standard error is, or 0 if it is none.
int standardErrorColumns();

// Whether standard output is a terminal (Windows: a console).
bool standardOutputIsTerminal();

// The processors this process may run on, at least 1.
int processorCount();

}  // namespace platform
