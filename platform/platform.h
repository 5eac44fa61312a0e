// What the converter needs from the system, and nothing else of it: the
// input, a spool that holds the converted text until it is complete, the
// delivery of that spool (a named output is replaced whole, in one rename;
// standard output, devices and pipes are copied to), and an orderly end on
// Ctrl-C or a signal; for runs over many files, folders, which file a path
// leads to, and the terminal. One implementation for POSIX systems, with the
// Linux fast paths where the build finds them (platform/posix/), one for
// Windows (platform/windows/); nothing outside them includes a system header.
//
// Words: the spool is the temporary file of the messages ("Cannot open temp
// file.  Are you out of disk space?"), whose text stays as it always was;
// the code calls it a spool throughout.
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
#include <system_error>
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

// Whether the characters of the process's locale (LC_CTYPE, which main
// takes from the environment) are UTF-8, so that a name in printable
// UTF-8 may be shown as it is; always so on Windows, whose messages are
// UTF-8.
bool localeIsUtf8();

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

// Windows only, for wmain: `text` (UTF-16) as UTF-8, the form every path
// and argument takes here. No other system defines it.
std::string narrow(const wchar_t* text);

// When a file was last read and written, as the system keeps them; filled
// by Input::times and given to Output::setTimes, on the same system.
struct FileTimes {
  int64_t accessed = 0, accessedPart = 0;  // POSIX: seconds and nanoseconds
  int64_t modified = 0, modifiedPart = 0;  // Windows: FILETIME, part unused
  // When the file's status last changed (POSIX ctime), which no user can
  // set back, as they can the modification time; read, never set. 0 where
  // the system does not tell (Windows).
  int64_t changed = 0, changedPart = 0;
};

// Errors. Every failure is a std::error_code: the system's own numbers in
// std::system_category (errno on POSIX, GetLastError() on Windows), and
// this program's own failures, the Failure values below, in a category of
// their own. How a failure is told, in one way everywhere: a call that
// can fail returns it, a [[nodiscard]] std::error_code that is empty when
// the call did what it says, so that a failure cannot go unread without a
// word from the compiler. Calls that give something back beside (a folder
// opened, bytes read) return that, and null or -1 when they fail: a
// function's failure is then its `std::error_code& error` parameter, and a
// read's the object's `error()`.

// Failures of this program's own, beside the system's.
enum class Failure {
  kNotRegularFile = 1001,    // no regular file, or a link met on the way
  kSwappedFile = 1002,       // the name leads to another file than the one found
  kChangedFile = 1003,       // written to while it was converted
  kFolderNotWritable = 1004, // the file's folder takes no new file
  kFolderAppendOnly = 1005,  // the file's folder may only grow (chattr +a)
  kOtherInCopy = 1006,       // the copy already holds another file under the name
  kCopyFolderAppendOnly = 1007,  // the copy's folder for a new file may only grow (chattr +a)
  kNameNotOpenable = 1008,   // Windows: a name found that its calls would take for another
  kMemberUnreadable = 1009,  // a member of a bundle whose bytes cannot be read
};

// The category of the Failure values; its messages are what the program
// says of them.
const std::error_category& failureCategory();
std::error_code make_error_code(Failure failure);

// What the program says of `error`: the system's text for its numbers
// (POSIX: as strerror; Windows: as FormatMessage, without the final full
// stop), or the text of one of this program's own failures.
std::string errorText(const std::error_code& error);

}  // namespace platform

namespace std {
template <>
struct is_error_code_enum<platform::Failure> : true_type {};
}  // namespace std

namespace platform {

// Stops the whole process at `point` when the environment variable
// VRML_FINALIZE_TEST_PAUSE names it, so that a test can change files there
// and let it go on; nothing otherwise. The points: "walk" (a file found,
// not yet opened), "open" (opened, not yet read), "rename" (converted, not
// yet checked and renamed), "write" (a file written over in place, with
// stops held). Only in a build for the tests (VRML_TEST_SEAMS); nothing in
// any other, and on Windows.
void pauseForTest(const char* point);

// The most files this process may have open at once.
int openFileLimit();

enum class FileKind { kUnknown, kRegular, kFolder, kLink, kOther };

// Which file a path leads to: the same volume and index is the same file,
// whatever the path.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t links = 0;  // names the file has
  FileKind kind = FileKind::kUnknown;
  uint64_t size = 0;  // in bytes, as it was looked at: for the progress line
};

class Folder;
class Output;

// The text to convert: standard input, or a file opened by name.
class Input {
 public:
  Input() = default;  // standard input
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Opens `path` for reading, shared with any other reader or writer.
  [[nodiscard]] std::error_code open(const char* path);

  // Opens the entry `name` of `folder`, never through a link, and only if
  // it is still the regular file `expected` that the walk saw
  // (kNotRegularFile or kSwappedFile otherwise); nothing is read before
  // that is known, and opening waits for nobody (a FIFO, a lock).
  [[nodiscard]] std::error_code open(const Folder& folder, const std::string& name, const FileIdentity& expected);

  // A ReadFunction over an Input: bytes read, 0 at the end, -1 on a read
  // error (error() then says which); and the same as a member.
  static ssize_t read(void* input, char* buffer, size_t capacity);
  ssize_t read(char* buffer, size_t capacity) { return read(this, buffer, capacity); }

  // Moves where the next read begins, as lseek does: the new place, or -1
  // where the file cannot be moved in (a pipe), which error() then says.
  int64_t seek(int64_t offset, int whence);

  // Closes a file opened by open(); standard input stays open. Close an
  // input before delivering an output of the same name.
  void close();

  // The times of the file opened by open().
  [[nodiscard]] std::error_code times(FileTimes* times) const;

  // The failure of the last read, empty if none.
  std::error_code error() const { return error_; }

  // When the open file (or standard input) was last changed, in local time
  // as diff -u labels a file: "2026-12-17 10:20:30.123456789 +0000"; the
  // time now when the system cannot tell.
  std::string modifiedLabel() const;

 private:
  friend class Output;  // takes the attributes of the file it replaces from here
  intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows); -1: standard input
  std::error_code error_;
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

  // Makes the file.
  [[nodiscard]] std::error_code open();
  [[nodiscard]] std::error_code write(const char* bytes, size_t length);
  // Goes back to the start for reading.
  [[nodiscard]] std::error_code rewind();
  // Bytes read, 0 at the end, -1 on an error, which error() then says.
  ssize_t read(char* buffer, size_t capacity);
  std::error_code error() const { return error_; }

 private:
  intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
  std::error_code error_;
};

// How an output is reached.
enum class OutputMode {
  kStandardOutput,  // a spool in the temporary folder, copied to standard output
  kCopy,            // a spool in the temporary folder, copied into the path at the end:
                    // devices, pipes, and files whose folder takes no new file
  kReplace,         // the spool is made beside the file and takes its name
  kNew,             // a file of a copy: the spool takes its name only where nothing has it
};

enum class OutputStatus { kDone, kOpenError, kWriteError };

// One output and its spool.
class Output {
 public:
  Output();
  ~Output();  // discard()
  // A moved-from Output may only be destroyed. There is no assignment: it
  // would have to drop the spool of the Output assigned to first.
  Output(Output&&) noexcept;
  Output& operator=(Output&&) = delete;

  // Chooses how to reach `path` (null: standard output) and makes the spool
  // to suit; fails when no spool can be made. Nothing is written to the
  // output itself until deliver().
  [[nodiscard]] std::error_code open(const char* path);

  // Readies the replacement of the file `input` has open, the entry `name`
  // of `folder`, by a spool made inside that folder. Unlike open(), there
  // is no other way to reach it: kFolderNotWritable
  // when the folder takes no new file (kFolderAppendOnly when it takes one
  // but lets none be renamed or removed), so that the file is never written
  // over in place. deliver() then replaces the entry only if it is still
  // the file `input` opened, unchanged since (kSwappedFile or
  // kChangedFile otherwise; on Linux the two are exchanged and what came
  // from under the name is looked at once more, so that a file swapped in
  // or written to in the instant between is put back), and gives the new
  // file that file's owner, group, mode and extended attributes (access
  // lists included) as far as it may, never more access than it had.
  [[nodiscard]] std::error_code openBeside(const std::shared_ptr<Folder>& folder,
                                          const std::string& name, const Input& input);

  // Readies the entry `name` of `folder`, a folder of a copy, by a spool
  // made inside that folder (kNew). deliver() gives the spool that name
  // only while nothing has it, never replacing an entry: where the name is
  // already a regular file with exactly the spool's bytes, nothing changes
  // and sameAsBefore() says so; where it is anything else, deliver()
  // fails with kOtherInCopy and nothing changes. Fails with
  // kCopyFolderAppendOnly when the folder may only grow, as openBeside's
  // kFolderAppendOnly; any other refusal in the system's words.
  [[nodiscard]] std::error_code openNew(const std::shared_ptr<Folder>& folder, const std::string& name);

  // kNew: appends every byte of the file `input` has open, from its start,
  // by the system's fastest way (a kernel copy, which may share the blocks
  // where the file system can). Where the system can tell a file's holes,
  // they stay holes in the copy.
  [[nodiscard]] std::error_code copyFrom(const Input& input);

  // kNew: gives the spool the owner, group, mode and extended attributes of
  // the file `input` has open, as far as this process may, never more
  // access than it had (as openBeside's replacement does).
  [[nodiscard]] std::error_code takeAccessFrom(const Input& input);

  // kNew, for a member of a bundle, which has no file to take access from:
  // gives the spool the permission bits `mode` (setuid, setgid and sticky
  // dropped), or, without `hasMode`, those a new file gets (0666 less the
  // umask). Never more access than the member had.
  [[nodiscard]] std::error_code takeMode(uint32_t mode, bool hasMode);

  // kNew: whether the name already held these very bytes (after deliver()).
  bool sameAsBefore() const;

  // Appends to the spool. The conversion's WriteFunction is the static
  // form, whose false error() then explains.
  static bool write(void* output, const char* bytes, size_t length);
  [[nodiscard]] std::error_code write(const char* bytes, size_t length) {
    return write(this, bytes, length) ? std::error_code() : error();
  }

  // Puts the complete spool where it belongs. kReplace: the file is
  // replaced whole by the spool, which takes over its permission bits, and
  // its owner where that is allowed; a symbolic link stays a link to the
  // new file; other hard links keep the old text. On Windows a reader that
  // holds the file without letting it be replaced is waited for, briefly.
  // kOpenError: the output may not be written (a read-only file, a folder)
  // or cannot be opened; kWriteError: a write, close or the rename failed.
  // On failure a replaced file is as it was and no spool is left; a kCopy
  // output may hold part of the text.
  [[nodiscard]] OutputStatus deliver();

  // Drops the spool; the output stays as it was. Idempotent.
  void discard();

  // kReplace by open(): from now on deliver() replaces only the file that
  // stands under the output's name now, and only while it is unchanged
  // (size and modification time), or, where nothing stands there, takes the
  // name only while it is still free; anything put there meanwhile is left
  // as it is, deliver() failing with kSwappedFile or kChangedFile. Where
  // the system can exchange names (Linux) even the instant of the
  // replacement is covered. Other modes have nothing to pin.
  [[nodiscard]] std::error_code pin();

  // kReplace: gives the spool, and so the file it becomes, these times
  // (call it after the last write). Other modes have no file of their own
  // to date: nothing to do.
  [[nodiscard]] std::error_code setTimes(const FileTimes& times);

  // How the output is reached; valid after a successful open().
  OutputMode mode() const;

  // kReplace: the file that will be replaced, links followed.
  const std::string& target() const;

  // The failure of the last write or deliver(), empty if none.
  std::error_code error() const;

  // After a replacement: what is worth telling about it though it worked
  // (an access list that could not be kept); empty if nothing.
  const std::string& note() const;

  // After a replacement by openBeside(): the file that now has the name.
  FileIdentity delivered() const;

  struct State;  // per platform

 private:
  std::unique_ptr<State> state_;
};

// Many files: listing folders, telling files apart, the terminal.

// The names of spools made beside a file begin with this:
// ".vrml-finalize-PID-N". A search passes over such names, and removes
// those that killed runs left.
extern const char kSpoolPrefix[];

struct FolderEntry {
  std::string name;
  FileKind kind;  // kUnknown where the listing does not say
};

// An open folder. Everything a run over many files does in a folder is
// done through its handle, never through a path that someone could point
// elsewhere meanwhile: a folder reached from another is opened from that
// one's handle, never through a link; files are opened, made, renamed and
// linked inside it. Shared by the files found in it; any thread may use it.
//
// POSIX: so that a run holds few descriptors however deep the tree or
// however many files wait, a folder nobody holds may be closed, and is
// opened again when it is next held: from its parent's handle (or through
// ".." of a child held open), or by its path for one opened by path, and
// only if it is still the folder first opened (kSwappedFile otherwise).
// Windows: a folder stays open as long as it lives.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Keeps a folder open while it lives, so that handle() may be used; the
  // folder must outlive it. Empty, with error() set, when the folder
  // cannot be opened again.
  class Hold {
   public:
    Hold() = default;
    // `child`, when not null, is a folder held open: if it was opened
    // from this one, this one is reopened through its "..", if it must
    // be, which costs one step however far the nearest open folder is.
    explicit Hold(const Folder& folder, const Folder* child = nullptr)
        : error_(folder.take(child)) {
      if (!error_) folder_ = &folder;
    }
    ~Hold() { release(); }
    Hold(Hold&& other) noexcept : folder_(other.folder_), error_(other.error_) { other.folder_ = nullptr; }
    Hold& operator=(Hold&& other) noexcept {
      if (this != &other) {
        release();
        folder_ = other.folder_;
        error_ = other.error_;
        other.folder_ = nullptr;
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    bool held() const { return folder_ != nullptr; }
    std::error_code error() const { return error_; }
    void release() {
      if (folder_ != nullptr) folder_->letGo();
      folder_ = nullptr;
    }

   private:
    const Folder* folder_ = nullptr;
    std::error_code error_;
  };

  // Opens the folder at `path`, as named (links in it followed); null with
  // error set when it cannot.
  [[nodiscard]] static std::shared_ptr<Folder> open(const std::string& path,
                                                    std::error_code& error);

  // Opens the entry `name` of `parent` if it is, without following a link,
  // the folder `expected`; null with error set (kSwappedFile for another
  // file or a link) when it is not or cannot be opened.
  [[nodiscard]] static std::shared_ptr<Folder> openChild(const std::shared_ptr<Folder>& parent,
                                           const std::string& name,
                                           const FileIdentity& expected, std::error_code& error);

  // The entries, without "." and "..", in no order.
  [[nodiscard]] std::error_code list(std::vector<FolderEntry>* entries) const;

  // Looks at the entry `name` itself, never through a link.
  [[nodiscard]] std::error_code identify(const std::string& name, FileIdentity* identity) const;

  // Removes the entry `name` if it is a spool left behind by a run of this
  // program that has ended (its hidden name, our own file, the run's
  // process gone); true if it did.
  [[nodiscard]] bool removeLeftSpool(const std::string& name) const;

  // Makes the entry `name` here, which must still be the file `old`,
  // another name of the entry `fromName` of `from`, which must be the file
  // `converted`: the two names are one file again, in one rename. On a
  // failure (ENOSYS-like where the system cannot) nothing changed.
  [[nodiscard]] std::error_code linkOver(const Folder& from, const std::string& fromName,
                                         const FileIdentity& converted, const std::string& name,
                                         const FileIdentity& old) const;

  // Valid while a Hold keeps the folder open.
  intptr_t handle() const { return handle_; }
  // Windows: the folder's path. POSIX: empty for a folder opened from
  // another.
  const std::string& path() const { return path_; }

 private:
  friend class FolderCache;  // POSIX: which folders are open

  // Opens the folder if it is closed and counts one more hold, unless it
  // cannot be opened again. letGo counts one less.
  std::error_code take(const Folder* child) const;
  void letGo() const;

  mutable intptr_t handle_ = -1;   // a descriptor (POSIX) or a HANDLE (Windows)
  // How it was reached; Windows opens by it. POSIX: only for a folder
  // opened by path; one opened from another is reopened from it instead.
  std::string path_;
  // Windows: kept open while this one is. POSIX: opened from, to open
  // this one again; null for a folder opened by path.
  std::shared_ptr<Folder> parent_;
  // POSIX: what is needed to open it again, and whether it is open for
  // somebody (under the folders' lock).
  std::string name_;               // its name in parent_
  uint64_t volume_ = 0, index_ = 0;
  mutable int holds_ = 0;
  mutable const Folder* idleBefore_ = nullptr;  // open, held by nobody: in the
  mutable const Folder* idleAfter_ = nullptr;   // list of those to close first
  mutable bool idle_ = false;
};

// Splits the path of a file named on the command line into its folder,
// opened, and its name there, links followed to the file they lead to.
[[nodiscard]] std::error_code openNamedFile(const char* path, std::shared_ptr<Folder>* folder,
                                            std::string* name);

// A converted copy of a tree (-o): its folders, links and names are made
// through the handles of the folders that hold them, never by a path.

// Whether this system makes copies of trees.
bool copiesTrees();

// Whether a copy of a tree makes its symbolic links again, as links
// (Windows: no; a reparse point, a symbolic link or a junction, is passed
// over as a special file, since making a link there needs a privilege).
bool copiesLinks();

// The folder at `path`, made if it is missing (its parent must exist), and
// opened; null with error set when it cannot be.
[[nodiscard]] std::shared_ptr<Folder> makeFolder(const std::string& path, std::error_code& error);

// The folders `path` lies in, from the folder itself (or, for a file or a
// missing name, the folder that holds it) up to the root, by ".." and not
// by name; fails when one cannot be looked at.
[[nodiscard]] std::error_code folderChain(const std::string& path,
                                          std::vector<FileIdentity>* chain);

// The entry `name` of `parent`, a folder of a copy: made if it is missing
// (open to this process alone until copyFolderAccess), opened never through
// a link; null with error set (kOtherInCopy for a file or a link there).
[[nodiscard]] std::shared_ptr<Folder> makeChildFolder(const std::shared_ptr<Folder>& parent,
                                        const std::string& name, std::error_code& error);

// When the folder `folder` was last read and written.
[[nodiscard]] std::error_code folderTimes(const Folder& folder, FileTimes* times);

// Gives the folder `copy` the owner, group, mode and extended attributes of
// `original` as far as this process may, and the times `times`.
[[nodiscard]] std::error_code copyFolderAccess(const Folder& original, const FileTimes& times,
                                               const Folder& copy);

// Gives the folder `copy`, made for a bundle's folder, the permission bits
// `mode` (setuid, setgid and sticky dropped) or, without `hasMode`, those
// a new folder gets (0777 less the umask); and, when not null, the times
// `times`.
[[nodiscard]] std::error_code setFolderMode(const Folder& copy, uint32_t mode, bool hasMode,
                                            const FileTimes* times);

// Makes the entry `name` of `to` a symbolic link whose text is `text` (a
// link stored in a bundle), never replacing an entry: where `name` already
// is a link with that text, nothing changes and *same is set; where it is
// anything else, it fails with kOtherInCopy. A link made gets the times
// `times` unless it is null.
[[nodiscard]] std::error_code makeLink(const Folder& to, const std::string& name,
                                       const std::string& text, const FileTimes* times,
                                       bool* same);

// Makes the entry `name` of `to` a symbolic link with the same text as the
// link `fromName` of `from`, which must still be the link `expected`, and
// its times (and owner, where this process may give it). Where `name` is
// already a link with that text, nothing changes and *same is set; where
// it is anything else, it fails with kOtherInCopy.
[[nodiscard]] std::error_code copyLink(const Folder& from, const std::string& fromName,
                                       const FileIdentity& expected, const Folder& to,
                                       const std::string& name, bool* same);

// Makes the entry `name` of `to` another name of the entry `fromName` of
// `from`, which must be the file `expected`, never replacing an entry:
// where `name` already is that file, nothing changes and *same is set;
// where it is another, it fails with kOtherInCopy.
[[nodiscard]] std::error_code linkNew(const Folder& from, const std::string& fromName,
                                      const FileIdentity& expected, const Folder& to,
                                      const std::string& name, bool* same);

// Looks at `path`, through a link there if `followLinks`.
[[nodiscard]] std::error_code identify(const std::string& path, bool followLinks,
                                       FileIdentity* identity);

// Looks at what standard input reads from.
[[nodiscard]] std::error_code identifyStandardInput(FileIdentity* identity);

// A time as diff -u labels a file: "2026-12-17 10:20:30.123456789 +0000",
// in local time.
std::string timeLabel(int64_t seconds, int64_t nanoseconds);

// Whether `error` says that there is no such file.
bool isNoSuchFile(const std::error_code& error);


// The width of the terminal that standard error is, or 0 if it is none.
int standardErrorColumns();

// Whether standard output is a terminal (Windows: a console).
bool standardOutputIsTerminal();

// The processors this process may run on, at least 1.
int processorCount();

}  // namespace platform
