// The work on one file, on files held in memory: every verdict, every
// refusal and every failure of workOnFile, in the words a run prints for
// them, and what each leaves in the tree and in the copy. Whole-program
// tests meet the same rules on real disks (tests/); these reach each of
// them as an ordinary user, in no time.
#include "files/world_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/world_file_work.h"
#include "testing/gzip_bytes.h"

namespace {

using platform::FileIdentity;
using platform::FileKind;
using platform::FileTimes;
using platform::Folder;
using platform::Failure;

// The two worlds are a text and its exact conversion: the header loses its draft words, whichChild
// becomes whichChoice and choices becomes choice. Cases compare whole files, so a change to one
// needs the matching change to the other.
const std::string kDraftWorld = "#VRML Draft #2 V2.0 utf8\nSwitch { whichChild 0 choices [ ] }\n";
const std::string kFinalWorld = "#VRML V2.0 utf8\nSwitch { whichChoice 0 choice [ ] }\n";
// The UTF-8 byte order mark, which may stand before the header and has to survive a conversion.
const std::string kMark = "\xEF\xBB\xBF";

const std::error_code kDenied = std::make_error_code(std::errc::permission_denied);
const std::error_code kDiskFull = std::make_error_code(std::errc::no_space_on_device);
const std::error_code kBroken = std::make_error_code(std::errc::io_error);
// The one code that isNoSuchFile() below recognises, so whatever reports a missing name here has
// to return exactly this.
const std::error_code kNoSuchFile = std::make_error_code(std::errc::no_such_file_or_directory);

// One entry of a folder in memory.
struct MemoryFile {
  // For a link, the target it names; copyLink() compares it to tell whether two links are the
  // same.
  std::string bytes;
  // Tells one file from another under the same name: put() gives a new index, as a swap does,
  // while writeTo() keeps the old one, as a writer does.
  uint64_t index = 0;
  FileKind kind = FileKind::kRegular;
  FileTimes times;
  std::error_code openRefusal;     // open() fails so
  size_t readFailsAfter = std::string::npos;  // reads fail (kBroken) past this many bytes
};

class MemoryWorldFileSystem;

// Reads a snapshot of the entry taken by open(), so what a case does to the tree afterwards cannot
// alter the bytes being read. It keeps the entry's key as well, since times() has to look at the
// tree as it is now.
class MemoryInput {
 public:
  explicit MemoryInput(MemoryWorldFileSystem* system) : system_(system) {}
  std::error_code open(const Folder& folder, const std::string& name,
                       const FileIdentity& expected);
  ssize_t read(char* buffer, size_t capacity);
  std::error_code readError() const { return error_; }
  std::error_code times(FileTimes* times);
  std::string modifiedLabel() const { return "2027-01-04 10:20:30.000000000 +0000"; }
  void close() { closed_ = true; }

  bool closed() const { return closed_; }

  // The file as it was opened, read as a descriptor reads it, whatever
  // takes its name meanwhile; standard input until then.
  MemoryFile opened;
  // A null folder means that nothing was opened, and read() then takes the system's standard
  // input.
  std::pair<const Folder*, std::string> key;

 private:
  MemoryWorldFileSystem* system_;
  size_t at_ = 0;
  // Noted so that MemoryOutput::deliver() can check that a file is closed before it is replaced.
  bool closed_ = false;
  std::error_code error_;
};

// Gathers the output in a string and touches the folder only in deliver(). openBeside() or
// openNew() comes first and settles which rule deliver() follows: replace the file that was read,
// or take a new name.
class MemoryOutput {
 public:
  explicit MemoryOutput(MemoryWorldFileSystem* system) : system_(system) {}
  std::error_code openBeside(const std::shared_ptr<Folder>& folder, const std::string& name,
                             const MemoryInput& input);
  std::error_code openNew(const std::shared_ptr<Folder>& folder, const std::string& name);
  std::error_code copyFrom(const MemoryInput& input);
  std::error_code takeAccessFrom(const MemoryInput& input);
  std::error_code setTimes(const FileTimes& times);
  bool write(const char* bytes, size_t length);
  std::error_code writeError() const { return error_; }
  std::error_code deliver();
  // With open_ cleared, a deliver() after this fails the test.
  void discard() { spool_.clear(), open_ = false; }
  std::string note() const { return ""; }
  FileIdentity delivered() const { return delivered_; }
  bool sameAsBefore() const { return same_; }

 private:
  MemoryWorldFileSystem* system_;
  std::pair<const Folder*, std::string> key_;
  bool replacing_ = false, open_ = false, same_ = false;
  // Borrowed, not owned: the input has to outlive deliver(), which asks whether it is closed and
  // which file it had opened.
  const MemoryInput* input_ = nullptr;
  std::string spool_;
  // Empty unless setTimes() was called and not refused; the delivered file then keeps the fresh
  // times that put() gives it.
  std::optional<FileTimes> times_;
  FileIdentity delivered_;
  std::error_code error_;
};

// The tree and its copy, each one folder in memory, and the faults a case
// plants in them.
class MemoryWorldFileSystem {
 public:
  using Input = MemoryInput;
  using Output = MemoryOutput;

  std::unique_ptr<MemoryInput> newInput() { return std::make_unique<MemoryInput>(this); }
  std::unique_ptr<MemoryOutput> newOutput() { return std::make_unique<MemoryOutput>(this); }
  // Built from the entry as it stands at the call, so a swap or a write since the last look shows
  // in the index or the size.
  std::error_code identify(const Folder& folder, const std::string& name,
                           FileIdentity* identity) {
    const MemoryFile* file = find(&folder, name);
    if (file == nullptr) return kNoSuchFile;
    *identity = identityOf(*file);
    return {};
  }
  // A link already there with the same target counts as done and sets *same; anything else under
  // the name is refused and left alone; a free name gets a copy of the whole entry. The expected
  // identity is not looked at here.
  std::error_code copyLink(const Folder& from, const std::string& fromName, const FileIdentity&,
                           const Folder& to, const std::string& name, bool* same) {
    const MemoryFile* link = find(&from, fromName);
    MemoryFile* there = find(&to, name);
    *same = there != nullptr && there->kind == FileKind::kLink && there->bytes == link->bytes;
    if (there != nullptr && !*same) return Failure::kOtherInCopy;
    if (there == nullptr) files[{&to, name}] = *link;
    return {};
  }
  bool isNoSuchFile(const std::error_code& error) { return error == kNoSuchFile; }
  void pause(const char* point) {
    if (atPause) atPause(point);
  }

  // The pointer leads into the map. Adding other entries leaves it valid, but it dies with its own
  // entry when a case erases that.
  MemoryFile* find(const Folder* folder, const std::string& name) {
    const auto it = files.find({folder, name});
    return it == files.end() ? nullptr : &it->second;
  }
  // Stands for a new file taking the name. An entry already there is overwritten in place with a
  // new index and new times, while its kind and its planted faults stay. In a fresh system the
  // first file gets index 1 and modified 1001, and a second put on the same name makes them 2 and
  // 1002.
  MemoryFile& put(const Folder* folder, const std::string& name, const std::string& bytes) {
    MemoryFile& file = files[{folder, name}];
    file.bytes = bytes;
    file.index = ++lastIndex;
    file.times.modified = 1000 + static_cast<int64_t>(lastIndex);
    file.times.changed = file.times.modified;
    return file;
  }
  // The file's own bytes appended to, as a writer would.
  void writeTo(MemoryFile* file, const std::string& more) {
    file->bytes += more;
    file->times.modified = file->times.changed = 5000;
  }
  // Volume and link count are the same for all files here, so the index, the kind and the size are
  // what can differ.
  static FileIdentity identityOf(const MemoryFile& file) {
    FileIdentity identity;
    identity.volume = 1;
    identity.index = file.index;
    identity.links = 1;
    identity.kind = file.kind;
    identity.size = file.bytes.size();
    return identity;
  }

  // Within this system a folder is nothing but its address, the first half of each key in `files`.
  // Both are held for the life of the system, so neither address can be reused while keys still
  // name it.
  const std::shared_ptr<Folder> tree = std::make_shared<Folder>();
  const std::shared_ptr<Folder> copy = std::make_shared<Folder>();
  std::map<std::pair<const Folder*, std::string>, MemoryFile> files;
  std::string standardInput;
  // Faults: a folder that takes no spool, a spool with room for so many
  // bytes, refusals at each step of an output, and what happens at a pause
  // or once the file is being read.
  std::map<const Folder*, std::error_code> spoolRefusals;
  // The limit is on the whole spool, not on one write; the default is too large to be reached.
  size_t spoolRoom = std::string::npos;
  // An empty code refuses nothing, so a case sets just the step it wants to fail.
  std::error_code accessRefusal, timesRefusal, deliveryRefusal;
  std::function<void(const char*)> atPause;
  // Called by a read() while nothing has been read yet, and by copyFrom() once it has its bytes.
  // Work that did both on one file would call it twice.
  std::function<void()> whileRead;
  uint64_t lastIndex = 0;
  // Counts attempts, refused ones included, so 0 proves that no output was even tried.
  int outputsOpened = 0;
};

// The checks run in a fixed order: a missing name, a planted refusal, an entry that is no regular
// file, then a swapped one. The first that applies decides the failure a case sees.
std::error_code MemoryInput::open(const Folder& folder, const std::string& name,
                                  const FileIdentity& expected) {
  const MemoryFile* found = system_->find(&folder, name);
  if (found == nullptr) return kNoSuchFile;
  if (found->openRefusal) return found->openRefusal;
  if (found->kind != FileKind::kRegular) return Failure::kNotRegularFile;
  // The index alone decides. A file that was written to since it was looked at still opens,
  // because writeTo() leaves the index as it was.
  if (found->index != expected.index) return Failure::kSwappedFile;
  key = {&folder, name};
  // A full copy, bytes and planted read fault included, which is what keeps later changes under
  // the name away from the reader.
  opened = *found;
  return {};
}

ssize_t MemoryInput::read(char* buffer, size_t capacity) {
  // Runs before any byte is handed out, so the change a case plants falls between the opening and
  // the end of the reading.
  if (at_ == 0 && system_->whileRead) system_->whileRead();
  const std::string& bytes = key.first == nullptr ? system_->standardInput : opened.bytes;
  const size_t failsAfter = opened.readFailsAfter;
  // The bytes before the fault are delivered first. With 71 bytes, a fault after 61 and a large
  // buffer, the first read returns 61 and the next one returns -1.
  if (at_ >= failsAfter) {
    error_ = kBroken;
    return -1;
  }
  // Whichever comes first stops the read: the end of the bytes, the planted fault or a full
  // buffer. At the end of the bytes `end` equals at_, the length is 0, and the caller sees the end
  // of the file.
  const size_t end = std::min({bytes.size(), failsAfter, at_ + capacity});
  const size_t length = end > at_ ? end - at_ : 0;
  std::memcpy(buffer, bytes.data() + at_, length);
  at_ += length;
  return static_cast<ssize_t>(length);
}

// The times of the file opened, written to or not, under its name or not.
std::error_code MemoryInput::times(FileTimes* times) {
  // Looked up again on each call so that a write shows: writeTo() keeps the index and its 5000 is
  // returned. After a swap the index differs, and after a removal nothing is found; both give the
  // times noted at opening.
  const MemoryFile* now = system_->find(key.first, key.second);
  *times = now != nullptr && now->index == opened.index ? now->times : opened.times;
  return {};
}

std::error_code MemoryOutput::openBeside(const std::shared_ptr<Folder>& folder,
                                         const std::string& name, const MemoryInput& input) {
  ++system_->outputsOpened;
  // Looking up a folder with no planted refusal adds an empty code to the map, which tests as
  // false and lets the call go on.
  if (const std::error_code refusal = system_->spoolRefusals[folder.get()]) return refusal;
  key_ = {folder.get(), name};
  replacing_ = open_ = true;
  input_ = &input;
  return {};
}

// Leaves replacing_ false, so deliver() treats the name as a new one. A name already taken is not
// noticed here but at delivery.
std::error_code MemoryOutput::openNew(const std::shared_ptr<Folder>& folder, const std::string& name) {
  ++system_->outputsOpened;
  if (const std::error_code refusal = system_->spoolRefusals[folder.get()]) return refusal;
  key_ = {folder.get(), name};
  open_ = true;
  return {};
}

std::error_code MemoryOutput::copyFrom(const MemoryInput& input) {
  spool_ = input.opened.bytes;
  // Comes after the bytes were taken: the spool keeps the old text, and a write planted here can
  // be noticed by the file's times or size, not by what was copied.
  if (system_->whileRead) system_->whileRead();
  return {};
}

std::error_code MemoryOutput::takeAccessFrom(const MemoryInput&) { return system_->accessRefusal; }

std::error_code MemoryOutput::setTimes(const FileTimes& times) {
  if (system_->timesRefusal) return system_->timesRefusal;
  // Put aside for deliver(), as the file that is to have these times does not exist yet.
  times_ = times;
  return {};
}

bool MemoryOutput::write(const char* bytes, size_t length) {
  // A piece that does not fit is refused whole and the spool stays as it was. With room for 10
  // bytes, the 52 of the converted world cannot all go in, however they are cut into pieces.
  if (spool_.size() + length > system_->spoolRoom) {
    error_ = kDiskFull;
    return false;
  }
  spool_.append(bytes, length);
  return true;
}

// As the platform delivers: the file read replaced only while it is still
// that file and open no more; a new name taken only while it is free.
std::error_code MemoryOutput::deliver() {
  // An EXPECT notes the failure and lets the call go on, so the case still shows its verdict and
  // message.
  EXPECT_TRUE(open_) << "delivered an output never opened, or discarded";
  // Returns before the folder is touched, so a refused delivery leaves the old file in place.
  if (system_->deliveryRefusal) return system_->deliveryRefusal;
  MemoryFile* there = system_->find(key_.first, key_.second);
  if (replacing_) {
    EXPECT_TRUE(input_->closed()) << "replaced a file still open for reading";
    // Compares the entry under the name now with the one that was opened. A write alone keeps the
    // index and passes, which is why the case of a changed file in place plants its refusal in
    // deliveryRefusal.
    if (there == nullptr || there->index != input_->opened.index) return Failure::kSwappedFile;
  } else if (there != nullptr) {
    // The same bytes under the name count as delivered, so a second run into the same copy
    // succeeds; different bytes are never written over.
    if (there->bytes != spool_) return Failure::kOtherInCopy;
    same_ = true;
    delivered_ = MemoryWorldFileSystem::identityOf(*there);
    return {};
  }
  // For a replacement this overwrites the old entry and gives it a new index, as a spool renamed
  // over a file would. The planted times have to be set after it, since put() sets times of its
  // own.
  MemoryFile& file = system_->put(key_.first, key_.second, spool_);
  if (times_.has_value()) file.times = *times_;
  delivered_ = MemoryWorldFileSystem::identityOf(file);
  open_ = false;
  return {};
}

// What a case sets up before the file is worked on.
using Plant = std::function<void(MemoryWorldFileSystem&, MemoryFile&, FoundFile&)>;

// One row of the table below. Rows are filled by position, so a new field belongs at the end with
// a default, or every row has to change.
struct Case {
  const char* what;
  Task task;
  std::string name;   // in the tree, and in the copy for -o
  std::string bytes;  // the file's
  // Runs once the entry and its FoundFile are ready, and may make the two disagree, which is how a
  // file changed since the walk is made.
  Plant plant;
  Verdict verdict;
  std::string message;
  // Can be "unchanged" for the bytes above, "removed" for no file, or "gzip:" and a text for a
  // stream that holds this text.
  std::string after;  // the tree's file afterwards
  // Left empty, it still says something: the copy must hold no file of this name, whatever the
  // task.
  std::optional<std::string> copied = std::nullopt;  // -o: the copy's file afterwards, if any
  bool keepDate = false;
};

const Plant kNothing = [](MemoryWorldFileSystem&, MemoryFile&, FoundFile&) {};

// A plant that refuses the tree's (or the copy's) spools with `error`.
Plant spoolsRefused(bool inCopy, std::error_code error) {
  // The arguments are captured by value because the plant runs long after this call has returned.
  // The folder is picked inside, from the system it is given, since each case has folders of its
  // own.
  return [=](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) {
    system.spoolRefusals[(inCopy ? system.copy : system.tree).get()] = error;
  };
}

// The words for a system error can differ between platforms, so the expected message is asked for
// and not spelled out.
std::string text(const std::error_code& error) { return platform::errorText(error); }

// Expected for an original that was removed as well as for one that was swapped: in both, the name
// no longer leads to the file that was opened.
const std::string kSwapped = "replaced by another file or a link during the run; left as it is";
const std::string kChanged = "changed while it was converted; left for the next run";
const std::string kOther =
    "the output folder already holds something else under this name; left as it is";

std::vector<Case> cases() {
  const std::string packedDraft = gzipBytes(kDraftWorld);
  const std::string packedFinal = gzipBytes(kFinalWorld);
  // Each added line ends in the length of the text so far, the first in 61, so no two lines are
  // alike and the text stays long when compressed. Half of its stream then reaches well past the
  // header.
  std::string longDraft = kDraftWorld;
  while (longDraft.size() < 100000) longDraft += "Shape { } # " + std::to_string(longDraft.size()) + "\n";
  // The cut takes away the later data and the trailer of the stream but leaves the header
  // readable. The file is thus known for a draft before the damage is met, and --check finds it by
  // reading on to the end.
  const std::string cutDraft = gzipBytes(longDraft).substr(0, gzipBytes(longDraft).size() / 2);
  // Has to stay the same word that the test looks for when it puts the file's own bytes in its
  // place.
  const std::string unchanged = "unchanged";  // `after` for "the bytes it had"
  return {
      // Verdicts.
      {"a draft world is converted", Task::kInPlace, "w.wrl", kDraftWorld, kNothing, Verdict::kDraft, "", kFinalWorld},
      {"a final world is left", Task::kInPlace, "w.wrl", kFinalWorld, kNothing, Verdict::kFinal, "already final", unchanged},
      {"a VRML 1.0 world is left", Task::kInPlace, "w.wrl", "#VRML V1.0 ascii\nSeparator { }\n", kNothing,
       Verdict::kNotDraft, "a VRML 1.0 world", unchanged},
      {"another VRML header is left", Task::kInPlace, "w.wrl", "#VRML V3.0 utf8\n", kNothing, Verdict::kNotDraft,
       "not a VRML 2.0 header", unchanged},
      {"no VRML at all is left", Task::kInPlace, "w.wrl", "solid cube\n", kNothing, Verdict::kNotDraft, "not VRML", unchanged},
      {"a mark before a draft header is kept", Task::kInPlace, "w.wrl", kMark + kDraftWorld, kNothing, Verdict::kDraft,
       "", kMark + kFinalWorld},
      {"a mark before a VRML 1.0 header is looked past", Task::kInPlace, "w.wrl", kMark + "#VRML V1.0 ascii\n",
       kNothing, Verdict::kNotDraft, "a VRML 1.0 world", unchanged},
      {"a name set aside is skipped", Task::kInPlace, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem&, MemoryFile&, FoundFile& file) { file.setAside = "a symbolic link"; },
       Verdict::kSkipped, "a symbolic link", unchanged},
      {"a compressed draft is converted, compressed", Task::kInPlace, "w.wrz", packedDraft, kNothing, Verdict::kDraft,
       "", "gzip:" + kFinalWorld},
      {"a compressed final world is left", Task::kInPlace, "w.wrz", packedFinal, kNothing, Verdict::kFinal,
       "already final", unchanged},
      {"a cut gzip stream fails", Task::kInPlace, "w.wrz", cutDraft, kNothing, Verdict::kFailed,
       "damaged or cut gzip stream", unchanged},
      {"--check only notes a draft", Task::kCheck, "w.wrl", kDraftWorld, kNothing, Verdict::kDraft, "", unchanged},
      {"--check reads a compressed draft to its end", Task::kCheck, "w.wrz", cutDraft, kNothing, Verdict::kFailed,
       "damaged or cut gzip stream", unchanged},
      {"--check leaves a final world", Task::kCheck, "w.wrl", kFinalWorld, kNothing, Verdict::kFinal, "already final",
       unchanged},
      {"--diff shows a draft", Task::kDiff, "w.wrl", kDraftWorld, kNothing, Verdict::kDraft, "", unchanged},
      {"-o converts a draft into the copy", Task::kCopy, "w.wrl", kDraftWorld, kNothing, Verdict::kDraft, "", unchanged,
       kFinalWorld},
      {"-o copies a final world as it is", Task::kCopy, "w.wrl", kFinalWorld, kNothing, Verdict::kCopied, "", unchanged,
       kFinalWorld},
      {"-o copies a draft under no world name as it is", Task::kCopy, "notes.txt", kDraftWorld, kNothing,
       Verdict::kCopied, "", unchanged, kDraftWorld},
      {"-o finds its conversion already in the copy", Task::kCopy, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) { system.put(system.copy.get(), "w.wrl", kFinalWorld); },
       Verdict::kDraft, "", unchanged, kFinalWorld},
      {"-o makes a link again", Task::kCopy, "l.wrl", "w.wrl",
       [](MemoryWorldFileSystem&, MemoryFile& entry, FoundFile& file) {
         // Both sides have to say link: the entry for copyLink(), the FoundFile for the work that
         // picks what to do. The identity in `file` was taken before this and still says a regular
         // file, which copyLink() here does not look at.
         entry.kind = FileKind::kLink;
         file.kind = EntryKind::kLink;
       },
       Verdict::kCopied, "", unchanged, "w.wrl"},
      // Refusals.
      {"a path that could not be looked at fails", Task::kInPlace, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem&, MemoryFile&, FoundFile& file) { file.error = kDenied; }, Verdict::kFailed,
       text(kDenied), unchanged},
      {"a path that is no file fails", Task::kInPlace, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem&, MemoryFile&, FoundFile& file) { file.problem = "a folder, not searched"; },
       Verdict::kFailed, "a folder, not searched", unchanged},
      {"standard input is not replaced", Task::kInPlace, "-", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile& file) {
         file.folder = nullptr;
         // Holds a draft world, so the refusal is not owed to there being nothing to convert.
         system.standardInput = kDraftWorld;
       },
       Verdict::kFailed, "cannot replace standard input", unchanged},
      {"a folder that takes no new file", Task::kInPlace, "w.wrl", kDraftWorld,
       spoolsRefused(false, Failure::kFolderNotWritable), Verdict::kFailed,
       "cannot be replaced: its folder is not writable", unchanged},
      {"a folder that only grows", Task::kInPlace, "w.wrl", kDraftWorld, spoolsRefused(false, Failure::kFolderAppendOnly),
       Verdict::kFailed, "cannot be replaced: its folder is append-only", unchanged},
      {"-o into a folder of the copy that only grows", Task::kCopy, "w.wrl", kDraftWorld,
       spoolsRefused(true, Failure::kCopyFolderAppendOnly), Verdict::kFailed,
       "cannot be copied: its folder in the copy is append-only", unchanged},
      {"-o as it is into a folder of the copy that only grows", Task::kCopy, "notes.txt", "notes\n",
       spoolsRefused(true, Failure::kCopyFolderAppendOnly), Verdict::kFailed,
       "cannot be copied: its folder in the copy is append-only", unchanged},
      {"-o finds something else in the copy", Task::kCopy, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) { system.put(system.copy.get(), "w.wrl", "mine\n"); },
       Verdict::kFailed, kOther, unchanged, "mine\n"},
      {"-o finds another link in the copy", Task::kCopy, "l.wrl", "w.wrl",
       [](MemoryWorldFileSystem& system, MemoryFile& entry, FoundFile& file) {
         entry.kind = FileKind::kLink;
         file.kind = EntryKind::kLink;
         // A regular file under the link's name: copyLink() asks for the kind as well as the
         // bytes, so it is refused on both counts.
         system.put(system.copy.get(), "l.wrl", "mine\n");
       },
       Verdict::kFailed, kOther, unchanged, "mine\n"},
      // Failures.
      {"an unreadable file", Task::kInPlace, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem&, MemoryFile& entry, FoundFile&) { entry.openRefusal = kDenied; }, Verdict::kFailed,
       text(kDenied), unchanged},
      {"a file swapped before it was opened", Task::kInPlace, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) {
         system.atPause = [&system](const char* point) {
           // The new file has the same bytes, so nothing but its index, 2 where the walk saw 1,
           // tells it from the old one.
           if (std::string(point) == "walk") system.put(system.tree.get(), "w.wrl", kDraftWorld);
         };
       },
       Verdict::kFailed, kSwapped, kDraftWorld},
      {"a read error", Task::kInPlace, "w.wrl", kDraftWorld + "Shape { }\n",
       [](MemoryWorldFileSystem&, MemoryFile& entry, FoundFile&) { entry.readFailsAfter = kDraftWorld.size(); },
       Verdict::kFailed, text(kBroken), unchanged},
      {"a full disk", Task::kInPlace, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) { system.spoolRoom = 10; }, Verdict::kFailed,
       text(kDiskFull), unchanged},
      {"-o on a full disk", Task::kCopy, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) { system.spoolRoom = 10; }, Verdict::kFailed,
       text(kDiskFull), unchanged},
      {"a replacement the file's change refuses", Task::kInPlace, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) { system.deliveryRefusal = Failure::kChangedFile; },
       Verdict::kFailed, kChanged, unchanged},
      {"a file swapped while it was converted", Task::kInPlace, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) {
         // The reader goes on with its snapshot of index 1 while the name now belongs to index 2.
         // The expected "other\n" shows that the newcomer is not overwritten.
         system.whileRead = [&system] { system.put(system.tree.get(), "w.wrl", "other\n"); };
       },
       Verdict::kFailed, kSwapped, "other\n"},
      {"-o: the original written to while it was read", Task::kCopy, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile& entry, FoundFile&) {
         // `entry` can be captured by reference because writeTo() changes it where it is. Its
         // index stays 1 and its times go from 1001 to 5000, so this is a changed file and not a
         // swapped one.
         system.whileRead = [&system, &entry] { system.writeTo(&entry, "# more\n"); };
       },
       Verdict::kFailed, kChanged, kDraftWorld + "# more\n"},
      {"-o: the original written to as it is copied", Task::kCopy, "notes.txt", "notes\n",
       [](MemoryWorldFileSystem& system, MemoryFile& entry, FoundFile&) {
         // The expected text has "more\n" once, so the hook may run once only: from copyFrom(),
         // with no read() of the file before it.
         system.whileRead = [&system, &entry] { system.writeTo(&entry, "more\n"); };
       },
       Verdict::kFailed, kChanged, "notes\nmore\n"},
      {"-o: the original swapped once opened", Task::kCopy, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) {
         system.atPause = [&system](const char* point) {
           // At this point the input already has its snapshot. For a new name deliver() looks at
           // the copy alone, so the work has to look at the original again by itself to find the
           // swap.
           if (std::string(point) == "open") system.put(system.tree.get(), "w.wrl", kDraftWorld);
         };
       },
       Verdict::kFailed, kSwapped, kDraftWorld},
      {"-o: the original removed while it was read", Task::kCopy, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) {
         // Erasing the entry also ends the `entry` reference the test holds, which must not be
         // used after the work has run.
         system.whileRead = [&system] { system.files.erase({system.tree.get(), "w.wrl"}); };
       },
       Verdict::kFailed, kSwapped, "removed"},
      {"-o: the copy's access refused", Task::kCopy, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) { system.accessRefusal = kDenied; },
       Verdict::kFailed, text(kDenied), unchanged},
      {"-o: the copy's times refused", Task::kCopy, "notes.txt", "notes\n",
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) { system.timesRefusal = kDenied; },
       Verdict::kFailed, text(kDenied), unchanged},
      {"-k: a converted world keeps its times", Task::kInPlace, "w.wrl", kDraftWorld, kNothing, Verdict::kDraft, "",
       kFinalWorld, std::nullopt, true},
      {"-k: the times refused", Task::kInPlace, "w.wrl", kDraftWorld,
       [](MemoryWorldFileSystem& system, MemoryFile&, FoundFile&) { system.timesRefusal = kDenied; },
       Verdict::kFailed, text(kDenied), unchanged, std::nullopt, true},
  };
}

// What the tree's file holds, as a case names it: "removed", its bytes, or
// for "gzip:TEXT" the text its gzip stream holds.
std::string held(MemoryWorldFileSystem& system, const std::string& name, const std::string& expected) {
  const MemoryFile* file = system.find(system.tree.get(), name);
  if (file == nullptr) return "removed";
  // Searching back from position 0 finds the prefix at the very start or not at all. The text
  // inside is compared because the same text can be compressed into different bytes.
  if (expected.rfind("gzip:", 0) == 0) return "gzip:" + gunzipBytes(file->bytes);
  return file->bytes;
}

TEST(WorldFileTest, EachRuleOfTheWorkOnOneFile) {
  // One workspace serves all cases in turn, as a thread's own does for its files, so anything a
  // case leaves behind, a failed one included, would show in the next.
  Workspace space;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // New for each case, so planted faults, indexes and the count of outputs start afresh.
    MemoryWorldFileSystem system;
    MemoryFile& entry = system.put(system.tree.get(), c.name, c.bytes);
    FoundFile file;
    file.path = "tree/" + c.name;
    file.folder = system.tree;
    file.name = c.name;
    // Taken before the plant runs, as the walk looks at a file before anything can happen to it.
    file.identity = MemoryWorldFileSystem::identityOf(entry);
    file.place = {system.copy, c.name, {}};
    c.plant(system, entry, file);
    // Read now because the work may overwrite this entry in place, and some cases erase it. It
    // comes after the plant, which may still change the entry.
    const int64_t modified = entry.times.modified;
    // The form with a system as its last argument is the template that the disk runs too, so the
    // cases reach the same code.
    const FileOutcome outcome = workOnFile(file, c.task, &space, c.keepDate, system);
    EXPECT_EQ(outcome.verdict, c.verdict);
    EXPECT_EQ(outcome.message, c.message);
    const std::string after = c.after == "unchanged" ? c.bytes : c.after;
    EXPECT_EQ(held(system, c.name, after), after);
    const MemoryFile* copied = system.find(system.copy.get(), c.name);
    // Comparing optionals checks two things at once: whether the copy has the file, and which
    // bytes it holds.
    EXPECT_EQ(copied != nullptr ? std::optional<std::string>(copied->bytes) : std::nullopt, c.copied);
    // Only the forms that write open an output, and only for a file they
    // read as far as the header.
    if (c.task == Task::kCheck || c.task == Task::kDiff) {
      EXPECT_EQ(system.outputsOpened, 0);
    }
    if (c.task == Task::kDiff) {
      EXPECT_NE(outcome.diff.head.find("tree/" + c.name), std::string::npos);
    }
    const MemoryFile* now = system.find(system.tree.get(), c.name);
    // A failed case is left out, since no replacement was delivered whose times could be compared.
    if (c.keepDate && c.verdict == Verdict::kDraft && now != nullptr) {
      // The entry starts at modified 1001 and the put() in deliver() would make it 1002; finding
      // 1001 again proves that the original's times were set on the new file.
      EXPECT_EQ(now->times.modified, modified);
    }
  }
}

}  // namespace
