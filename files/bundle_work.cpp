#include "files/bundle_work.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bundle/bundle_reader.h"
#include "files/world_file_work.h"
#include "platform/platform.h"

namespace {

// The member being read, as the work on one file reads a file: it is open
// from the start (a member's FoundFile has no folder), its times are those
// stored, and it cannot be replaced. A file is read again from its start
// to be copied as it is after its header was read; a member cannot be, so
// what was read of it is kept for that, as far as the header's reading
// goes (a few hundred kilobytes).
class MemberInput {
 public:
  MemberInput(bundle::Reader* reader, const bundle::Member* member)
      : reader_(reader), member_(member) {}
  std::error_code open(const platform::Folder&, const std::string&, const platform::FileIdentity&) {
    return std::make_error_code(std::errc::not_supported);
  }
  ssize_t read(char* buffer, size_t capacity) {
    const ssize_t got = reader_->read(buffer, capacity);
    if (got < 0) {
      failed_ = true;
    } else if (kept_.size() + static_cast<size_t>(got) <= kKeptBound) {
      kept_.append(buffer, static_cast<size_t>(got));
    } else {
      lostStart_ = true;
    }
    return got;
  }
  // The bytes read so far, and whether they are all of the member's start.
  const std::string& kept() const { return kept_; }
  bool startKept() const { return !lostStart_; }
  void stopKeeping() {
    kept_.clear();
    kept_.shrink_to_fit();
    lostStart_ = true;
  }
  std::error_code readError() const {
    return failed_ ? make_error_code(platform::Failure::kMemberUnreadable) : std::error_code();
  }
  std::error_code times(platform::FileTimes* times) const {
    *times = platform::FileTimes();
    times->modified = times->accessed = member_->modified;
    times->modifiedPart = times->accessedPart = member_->modifiedPart;
    return {};
  }
  std::string modifiedLabel() const {
    return platform::timeLabel(member_->modified, member_->modifiedPart);
  }
  void close() {}
  const bundle::Member& member() const { return *member_; }

 private:
  static constexpr size_t kKeptBound = 4 << 20;
  bundle::Reader* reader_;
  const bundle::Member* member_;
  bool failed_ = false;
  std::string kept_;
  bool lostStart_ = false;
};

// The bundle as it was when it was opened: a member's copy is given its
// name only while the bundle is still so (a writer meanwhile could have
// mixed two versions into the member's bytes).
struct OpenedBundle {
  platform::Input* input = nullptr;
  platform::FileTimes times;
  std::error_code change() const {
    platform::FileTimes now;
    if (const std::error_code error = input->times(&now)) return error;
    const bool same = now.modified == times.modified && now.modifiedPart == times.modifiedPart &&
                      now.changed == times.changed && now.changedPart == times.changedPart;
    return same ? std::error_code() : make_error_code(platform::Failure::kChangedFile);
  }
};

// A member's file in the copy: a new name there, as a folder's copy makes
// one, with the member's mode and times.
class MemberOutput {
 public:
  explicit MemberOutput(const OpenedBundle* bundle) : bundle_(bundle) {}
  std::error_code openBeside(const std::shared_ptr<platform::Folder>&, const std::string&,
                             const MemberInput&) {
    return std::make_error_code(std::errc::not_supported);
  }
  std::error_code openNew(const std::shared_ptr<platform::Folder>& folder, const std::string& name) {
    return output_.openNew(folder, name);
  }
  std::error_code copyFrom(MemberInput& input) {
    if (!input.startKept()) return std::make_error_code(std::errc::io_error);
    const std::string start = input.kept();
    input.stopKeeping();
    if (!write(start.data(), start.size())) return writeError();
    char piece[64 * 1024];
    for (;;) {
      const ssize_t got = input.read(piece, sizeof piece);
      if (got < 0) return input.readError();
      if (got == 0) return {};
      if (!write(piece, static_cast<size_t>(got))) return writeError();
    }
  }
  std::error_code takeAccessFrom(const MemberInput& input) {
    return output_.takeMode(input.member().mode, input.member().hasMode);
  }
  std::error_code setTimes(const platform::FileTimes& times) { return output_.setTimes(times); }
  bool write(const char* bytes, size_t length) {
    return platform::Output::write(&output_, bytes, length);
  }
  std::error_code writeError() const { return output_.error(); }
  std::error_code deliver() {
    if (const std::error_code changed = bundle_->change()) {
      output_.discard();
      return changed;
    }
    if (output_.deliver() == platform::OutputStatus::kDone) return {};
    const std::error_code error = output_.error();
    return error ? error : std::make_error_code(std::errc::io_error);
  }
  void discard() { output_.discard(); }
  std::string note() const { return output_.note(); }
  platform::FileIdentity delivered() const { return output_.delivered(); }
  bool sameAsBefore() const { return output_.sameAsBefore(); }

 private:
  const OpenedBundle* bundle_;
  platform::Output output_;
};

// The system the work on one file runs on for a member.
class MemberSystem {
 public:
  using Input = MemberInput;
  using Output = MemberOutput;

  MemberSystem(bundle::Reader* reader, const bundle::Member* member, const OpenedBundle* bundle)
      : reader_(reader), member_(member), bundle_(bundle) {}
  std::unique_ptr<Input> newInput() { return std::make_unique<Input>(reader_, member_); }
  std::unique_ptr<Output> newOutput() { return std::make_unique<Output>(bundle_); }
  std::error_code identify(const platform::Folder&, const std::string&, platform::FileIdentity*) {
    return std::make_error_code(std::errc::not_supported);
  }
  std::error_code copyLink(const platform::Folder&, const std::string&,
                           const platform::FileIdentity&, const platform::Folder&,
                           const std::string&, bool*) {
    return std::make_error_code(std::errc::not_supported);
  }
  bool isNoSuchFile(const std::error_code& error) { return platform::isNoSuchFile(error); }
  void pause(const char* point) { platform::pauseForTest(point); }

 private:
  bundle::Reader* reader_;
  const bundle::Member* member_;
  const OpenedBundle* bundle_;
};

const char kLeadsOut[] = "a name that leads out of its bundle (\"..\" or from the root); not copied";
const char kNoName[] = "a member with no name; not copied";

// The parts of a member's name between its slashes, "." and empty ones
// dropped (a tar made of "." names its members "./..."); null if it may be
// placed, else why not. No parts at all name the bundle's own top.
const char* splitName(const std::string& name, std::vector<std::string>* parts) {
  parts->clear();
  if (!name.empty() && name[0] == '/') return kLeadsOut;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string part = name.substr(start, slash - start);
    if (part == "..") return kLeadsOut;
    if (!part.empty() && part != ".") parts->push_back(part);
    start = slash + 1;
  }
  return parts->empty() && name.empty() ? kNoName : nullptr;
}

// -o: the folders of a bundle's copy, made as the members need them,
// each made from its parent's handle and never through a link; at the end
// each gets the mode and time its member stored (what mkdir gives where
// none was), the deepest first.
class BundleFolders {
 public:
  explicit BundleFolders(std::shared_ptr<platform::Folder> top) { made_[""].folder = std::move(top); }

  // The copy of the folder that holds parts[0 .. count - 1].
  std::shared_ptr<platform::Folder> folderFor(const std::vector<std::string>& parts, size_t count,
                                              std::error_code& error) {
    std::string path;
    std::shared_ptr<platform::Folder> folder = made_[""].folder;
    for (size_t at = 0; at < count; ++at) {
      path += (at == 0 ? "" : "/") + parts[at];
      Made& made = made_[path];
      if (made.folder == nullptr) {
        made.folder = platform::makeChildFolder(folder, parts[at], error);
        if (made.folder == nullptr) {
          made_.erase(path);
          return nullptr;
        }
      }
      folder = made.folder;
    }
    return folder;
  }

  // A folder member: its mode and time, for the end.
  void note(const std::vector<std::string>& parts, const bundle::Member& member) {
    std::string path;
    for (size_t at = 0; at < parts.size(); ++at) path += (at == 0 ? "" : "/") + parts[at];
    Made& made = made_[path];
    made.mode = member.mode;
    made.hasMode = member.hasMode;
    made.hasTime = member.hasModified;
    made.times.modified = made.times.accessed = member.modified;
    made.times.modifiedPart = made.times.accessedPart = member.modifiedPart;
  }

  // Gives every folder made its mode and time; calls `failed` for each
  // that cannot take them.
  template <typename Failed>
  void finish(const Failed& failed) {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (it->second.folder == nullptr) continue;
      const Made& made = it->second;
      if (const std::error_code error = platform::setFolderMode(
              *made.folder, made.mode, made.hasMode, made.hasTime ? &made.times : nullptr)) {
        failed(it->first, error);
      }
    }
  }

 private:
  struct Made {
    std::shared_ptr<platform::Folder> folder;
    uint32_t mode = 0;
    bool hasMode = false, hasTime = false;
    platform::FileTimes times;
  };
  std::map<std::string, Made> made_;  // by the path in the bundle
};

FileOutcome failedWith(const std::string& reason) { return world_file_work::failed(reason); }

// A device, a FIFO or a socket in a bundle: never made, and named as a
// failure, since a bundle has no business holding one.
FileOutcome specialMember() {
  return failedWith("a special file (device, FIFO or socket) in a bundle, not copied");
}

// Whether a symbolic link stored at `parts` (its own name last) with the
// text `text` leads out of the bundle: from the root, or by ".." above it.
bool leadsOut(const std::vector<std::string>& parts, const std::string& text) {
  if (text.empty() || text[0] == '/') return true;
  size_t depth = parts.empty() ? 0 : parts.size() - 1;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    const std::string part = text.substr(start, slash - start);
    if (part == "..") {
      if (depth == 0) return true;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = slash + 1;
  }
  return false;
}

// The path of a member in the bundle, its parts joined.
std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// -o: what a name of the bundle last stood for, for the hard links to it
// stored after it: the member whose bytes it has (its place in the order
// stored), a link's text, and its copy if it was copied.
struct NamedMember {
  uint64_t dataIndex = 0;
  bool symbolic = false;
  std::string linkText;
  bool copied = false;
  std::shared_ptr<platform::Folder> folder;
  std::string name;
  platform::FileIdentity written;
  Verdict verdict = Verdict::kCopied;
};

// A second reading of the bundle, for a hard link whose name gets other
// bytes than its member's copy (a world name to a member copied as it is,
// or the other way round): moved on to the member it names, which lies
// before the link, from the start again only when it must go back.
struct Reread {
  platform::Input input;
  std::unique_ptr<BundleSource> source;
  bundle::Reader reader;
  bundle::Member member;
  uint64_t index = 0;  // of `member`; 0: none read yet
};

struct BundleRun {
  const FoundFile& bundle;
  Task task;
  Workspace* space;
  bool keepDate;
  const MemberFinish& finish;
  bundle::Reader reader;
  OpenedBundle opened;
  std::unique_ptr<BundleFolders> folders;  // -o
  uint64_t index = 0;                       // of the member being worked on, from 1
  std::map<std::string, NamedMember> named{};  // -o: by path in the bundle
  std::unique_ptr<Reread> reread{};
};

// The FoundFile of one member, placed (-o) in the copy's folders.
FoundFile memberFile(BundleRun* run, const bundle::Member& member,
                     const std::vector<std::string>& parts, const char* refusal) {
  FoundFile file;
  // Shown as its parts lead to it, "./" and doubled slashes gone, unless it
  // leads nowhere to be placed: then as stored.
  file.path = run->bundle.path + "!/" + (refusal != nullptr ? member.name : joined(parts));
  file.name = parts.empty() ? member.name : parts.back();
  file.identity.kind = platform::FileKind::kRegular;
  file.identity.size = member.size;
  file.identity.links = 1;
  file.inBundle = true;
  if (run->folders == nullptr) return file;
  file.problem = refusal;
  if (refusal != nullptr) return file;
  std::error_code error;
  file.place.folder = run->folders->folderFor(parts, parts.size() - 1, error);
  file.place.name = parts.back();
  if (file.place.folder == nullptr) file.error = error;
  return file;
}

// -o: the member number `index` read again, from a second reading of
// the bundle; null with `error` when it cannot be.
const bundle::Member* memberAgain(BundleRun* run, uint64_t index, std::string* error) {
  if (run->reread == nullptr || run->reread->index >= index) {
    run->reread = std::make_unique<Reread>();
    Reread& again = *run->reread;
    if (const std::error_code failed =
            again.input.open(*run->bundle.folder, run->bundle.name, run->bundle.identity)) {
      *error = platform::errorText(failed);
      return nullptr;
    }
    again.source = std::make_unique<BundleSource>(&again.input);
    if (!again.reader.open(again.source.get())) {
      *error = again.reader.error();
      return nullptr;
    }
  }
  Reread& again = *run->reread;
  while (again.index < index) {
    if (again.reader.next(&again.member) != bundle::Reader::Next::kMember) {
      *error = "the bundle changed while it was read";
      return nullptr;
    }
    ++again.index;
  }
  return &again.member;
}

// -o: a symbolic link made again as a link (its text as stored, never
// followed); a hard link as another name of the copy of the member it
// names where that copy has the bytes this name gets (a world name the
// converted text, any other name the old), else a copy of its own of that
// member's bytes, worked on under this name: as tar and then --in-place
// leave names of one file.
FileOutcome linkMember(BundleRun* run, const bundle::Member& member, const FoundFile& file,
                       NamedMember* self) {
  if (file.error) return world_file_work::failedWith(file.error);
  bool same = false;
  std::error_code error;
  std::string text = member.linkText;
  if (member.kind == bundle::MemberKind::kHardLink) {
    std::vector<std::string> target;
    const auto first = splitName(member.linkText, &target) == nullptr
                           ? run->named.find(joined(target)) : run->named.end();
    if (first == run->named.end()) {
      return failedWith("a hard link to no member stored before it; not copied");
    }
    *self = first->second;
    self->copied = false;
    if (!first->second.symbolic) {
      const bool world = isWorldName(file.name);
      const NamedMember& copy = first->second;
      if (!copy.copied || (copy.verdict == Verdict::kDraft) != world) {
        std::string why;
        const bundle::Member* bytes = memberAgain(run, copy.dataIndex, &why);
        if (bytes == nullptr) return failedWith("cannot be read again from its bundle: " + why);
        MemberSystem system(&run->reread->reader, bytes, &run->opened);
        FileOutcome outcome = workOnFile(file, run->task, run->space, run->keepDate, system);
        self->copied = outcome.verdict == Verdict::kDraft || outcome.verdict == Verdict::kCopied;
        self->folder = file.place.folder;
        self->name = file.place.name;
        self->written = outcome.writtenFile;
        self->verdict = outcome.verdict;
        return outcome;
      }
      error = platform::linkNew(*copy.folder, copy.name, copy.written, *file.place.folder,
                                file.place.name, &same);
      if (error) return world_file_work::failedWith(error);
      FileOutcome outcome = world_file_work::withVerdict(copy.verdict);
      outcome.unchanged = same;
      self->copied = true;
      return outcome;
    }
    text = first->second.linkText;
  }
  std::vector<std::string> parts;
  if (splitName(member.name, &parts) != nullptr || leadsOut(parts, text)) {
    return failedWith("a link that leads out of its bundle (from the root or by \"..\"); not made");
  }
  self->symbolic = true;
  self->linkText = text;
  platform::FileTimes times;
  times.modified = times.accessed = member.modified;
  times.modifiedPart = times.accessedPart = member.modifiedPart;
  error = platform::makeLink(*file.place.folder, file.place.name, text,
                             member.hasModified ? &times : nullptr, &same);
  if (error) return world_file_work::failedWith(error);
  FileOutcome outcome = world_file_work::withVerdict(Verdict::kCopied);
  outcome.unchanged = same;
  return outcome;
}

// -o: a folder member, made, its mode and time kept for the end.
void folderMember(BundleRun* run, const bundle::Member& member, const std::vector<std::string>& parts) {
  std::error_code error;
  if (run->folders->folderFor(parts, parts.size(), error) == nullptr) {
    run->finish(memberFile(run, member, parts, nullptr), world_file_work::failedWith(error));
    return;
  }
  run->folders->note(parts, member);
}

// One member: looked at (--check, --diff: world names only) or copied.
// --check, --diff: a member looked at if a search of a folder would hand
// it on: a world name (one that leads out too: only a copy would place
// it), its bytes its own or, for a hard link, those of the member it names.
void lookAtMember(BundleRun* run, const bundle::Member& member) {
  std::vector<std::string> parts;
  const char* refusal = splitName(member.name, &parts);
  const std::string last = member.name.substr(member.name.rfind('/') + 1);
  NamedMember self;
  self.dataIndex = run->index;
  self.symbolic = member.kind == bundle::MemberKind::kLink;
  const bundle::Member* bytes = &member;
  bundle::Reader* reader = &run->reader;
  if (member.kind == bundle::MemberKind::kHardLink) {
    std::vector<std::string> target;
    const auto first = splitName(member.linkText, &target) == nullptr
                           ? run->named.find(joined(target)) : run->named.end();
    if (first == run->named.end() || first->second.symbolic) return;
    self = first->second;
    if (isWorldName(last)) {
      std::string why;
      bytes = memberAgain(run, self.dataIndex, &why);
      if (bytes == nullptr) {
        run->finish(memberFile(run, member, {last}, nullptr),
                    failedWith("cannot be read again from its bundle: " + why));
        return;
      }
      reader = &run->reread->reader;
    }
  }
  // A zip has no hard links: nothing to keep of its names.
  if (refusal == nullptr && !parts.empty() && !run->reader.isZip()) run->named[joined(parts)] = self;
  if (bytes->kind != bundle::MemberKind::kFile || !isWorldName(last)) return;
  if (refusal != nullptr) parts = {last};
  FoundFile file = memberFile(run, member, parts, refusal);
  MemberSystem system(reader, bytes, &run->opened);
  run->finish(file, bytes->encrypted ? failedWith("encrypted; not read")
                                     : workOnFile(file, run->task, run->space, run->keepDate, system));
}

void workOnMember(BundleRun* run, const bundle::Member& member) {
  const bool copying = run->task == Task::kCopy;
  if (!copying) {
    lookAtMember(run, member);
    return;
  }
  std::vector<std::string> parts;
  const char* refusal = splitName(member.name, &parts);
  if (parts.empty()) {
    // The bundle's top ("./"), which is the copy's top folder.
    if (copying && refusal == nullptr && member.kind == bundle::MemberKind::kFolder) {
      run->folders->note(parts, member);
    } else if (copying && refusal != nullptr) {
      run->finish(memberFile(run, member, parts, refusal), failedWith(refusal));
    }
    return;
  }
  if (copying && refusal == nullptr && member.kind == bundle::MemberKind::kFolder) {
    folderMember(run, member, parts);
    return;
  }
  FoundFile file = memberFile(run, member, parts, refusal);
  FileOutcome outcome;
  NamedMember self;
  self.dataIndex = run->index;
  if (refusal != nullptr && copying) {
    outcome = failedWith(refusal);
  } else if (member.kind == bundle::MemberKind::kOther) {
    outcome = specialMember();
  } else if (member.kind == bundle::MemberKind::kLink || member.kind == bundle::MemberKind::kHardLink) {
    outcome = linkMember(run, member, file, &self);
  } else if (member.encrypted) {
    outcome = failedWith("encrypted; not read");
  } else {
    MemberSystem system(&run->reader, &member, &run->opened);
    outcome = workOnFile(file, run->task, run->space, run->keepDate, system);
    self.copied = outcome.verdict == Verdict::kDraft || outcome.verdict == Verdict::kCopied;
    self.folder = file.place.folder;
    self.name = file.place.name;
    self.written = outcome.writtenFile;
    self.verdict = outcome.verdict;
  }
  // What the name stands for now, for the hard links after it: a name
  // stored again stands for its last member, as tar leaves it.
  if (copying && refusal == nullptr && !run->reader.isZip()) run->named[joined(parts)] = std::move(self);
  run->finish(file, std::move(outcome));
}

// -o: the folder the bundle's members go into, OUT/<name without ending>.
bool makeTop(BundleRun* run) {
  std::error_code error;
  std::shared_ptr<platform::Folder> top =
      platform::makeChildFolder(run->bundle.place.folder, bundle::stemOf(run->bundle.place.name), error);
  if (top == nullptr) {
    run->finish(run->bundle, world_file_work::failedWith(error));
    return false;
  }
  run->folders = std::make_unique<BundleFolders>(std::move(top));
  return true;
}

}  // namespace

bool readsBundles() { return true; }

void workOnBundle(const FoundFile& file, Task task, Workspace* space, bool keepDate,
                  const MemberFinish& finish) {
  BundleRun run{file, task, space, keepDate, finish, {}, {}, nullptr, 0};
  platform::Input input;
  if (const std::error_code error = input.open(*file.folder, file.name, file.identity)) {
    finish(file, world_file_work::failedWith(error));
    return;
  }
  run.opened.input = &input;
  if (const std::error_code error = input.times(&run.opened.times)) {
    finish(file, world_file_work::failedWith(error));
    return;
  }
  BundleSource source(&input);
  if (!run.reader.open(&source)) {
    finish(file, failedWith("not a bundle that can be read: " + run.reader.error()));
    return;
  }
  if (task == Task::kCopy && !makeTop(&run)) return;
  bundle::Member member;
  for (;;) {
    if (platform::stopRequested()) break;
    const bundle::Reader::Next next = run.reader.next(&member);
    if (next == bundle::Reader::Next::kEnd) break;
    if (next == bundle::Reader::Next::kDamaged) {
      finish(file, failedWith("damaged bundle, read no further: " + run.reader.error()));
      break;
    }
    ++run.index;
    workOnMember(&run, member);
  }
  if (run.folders == nullptr) return;
  run.folders->finish([&](const std::string& path, const std::error_code& error) {
    FoundFile folder;
    folder.path = file.path + "!/" + path;
    finish(folder, failedWith("cannot keep its mode and time in the copy: " +
                              platform::errorText(error)));
  });
}
