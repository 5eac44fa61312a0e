#include "files/tree_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using platform::FileIdentity;
using platform::FileKind;
using platform::Folder;
using platform::FolderEntry;

const std::error_code kNoSuchFile = std::make_error_code(std::errc::no_such_file_or_directory);
const std::error_code kDenied = std::make_error_code(std::errc::permission_denied);

// Folders held in memory: nodes by number, names in folders, links by the
// path they hold, hard links as two names of one node.
class MemoryWalkSystem final : public WalkSystem {
 public:
  MemoryWalkSystem() { nodes_.emplace_back(FileKind::kFolder); }

  // Adds `path` (its folders made as needed) as a file, a folder or a link.
  void file(const std::string& path) { add(path, FileKind::kRegular); }
  void folder(const std::string& path) { add(path, FileKind::kFolder); }
  void special(const std::string& path) { add(path, FileKind::kOther); }  // a FIFO, a device
  void link(const std::string& path, const std::string& to) { nodes_[add(path, FileKind::kLink)].to = to; }
  void hardLink(const std::string& path, const std::string& existing) {
    const int node = find(existing, false);
    place(path, node);
  }
  void unreadable(const std::string& path) { nodes_[find(path, false)].unreadable = true; }
  // Moved or replaced once it is first let go: it cannot be had back.
  void lost(const std::string& path) {
    Node& node = nodes_[find(path, false)];
    node.lost = true;
    node.held = 0;
  }
  // Listed, but gone when looked at.
  void vanishing(const std::string& path) { nodes_[add(path, FileKind::kRegular)].vanishing = true; }
  bool exists(const std::string& path) { return find(path, false) >= 0; }

  std::error_code identify(const std::string& path, bool followLinks,
                           FileIdentity* identity) override {
    return identityOf(find(path, followLinks), identity);
  }
  std::shared_ptr<Folder> openFolder(const std::string& path, std::error_code& error) override {
    const int node = find(path, true);
    if (node < 0 || nodes_[node].kind != FileKind::kFolder) return fail(error);
    return opened(node);
  }
  std::shared_ptr<Folder> openChild(const std::shared_ptr<Folder>& parent, const std::string& name,
                                    const FileIdentity& expected, std::error_code& error) override {
    const int node = childOf(open_.at(parent.get()), name);
    if (node < 0 || nodes_[node].kind != FileKind::kFolder ||
        static_cast<uint64_t>(node) != expected.index) {
      return fail(error);
    }
    return opened(node);
  }
  // A folder lost is had the first time, and never again.
  std::error_code hold(const Folder& folder, const Folder*, Folder::Hold*) override {
    Node& node = nodes_[open_.at(&folder)];
    if (node.lost && node.held++ > 0) return platform::Failure::kSwappedFile;
    return {};
  }
  std::error_code list(const Folder& folder, std::vector<FolderEntry>* entries) override {
    const Node& node = nodes_[open_.at(&folder)];
    if (node.unreadable) return kDenied;
    // In no order: the walk must sort them.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      entries->push_back({it->first, FileKind::kUnknown});
    }
    return {};
  }
  std::error_code identifyIn(const Folder& folder, const std::string& name,
                             FileIdentity* identity) override {
    const int at = open_.at(&folder);
    return identityOf(name == "." ? at : childOf(at, name), identity);
  }
  bool removeLeftSpool(const Folder& folder, const std::string& name) override {
    return nodes_[open_.at(&folder)].children.erase(name) == 1;
  }
  std::error_code openNamedFile(const char* path, std::shared_ptr<Folder>* folder,
                                std::string* name) override {
    std::string target = path;
    while (find(target, false) >= 0 && nodes_[find(target, false)].kind == FileKind::kLink) {
      target = nodes_[find(target, false)].to;
    }
    const size_t slash = target.rfind('/');
    const int parent = slash == std::string::npos ? 0 : find(target.substr(0, slash), true);
    if (parent < 0) return kNoSuchFile;
    *folder = opened(parent);
    *name = slash == std::string::npos ? target : target.substr(slash + 1);
    return {};
  }
  bool isNoSuchFile(const std::error_code& error) override { return error == kNoSuchFile; }

 private:
  struct Node {
    explicit Node(FileKind kind) : kind(kind) {}
    FileKind kind;
    std::map<std::string, int> children;
    std::string to;  // a link's
    bool unreadable = false;
    bool vanishing = false;
    bool lost = false;
    int held = 0;
    int names = 0;
  };

  int add(const std::string& path, FileKind kind) {
    nodes_.emplace_back(kind);
    const int node = static_cast<int>(nodes_.size()) - 1;
    place(path, node);
    return node;
  }
  void place(const std::string& path, int node) {
    int at = 0;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      const std::string part = path.substr(start, slash - start);
      if (childOf(at, part) < 0) {
        nodes_.emplace_back(FileKind::kFolder);
        nodes_[at].children[part] = static_cast<int>(nodes_.size()) - 1;
      }
      at = childOf(at, part);
    }
    nodes_[at].children[path.substr(start)] = node;
    ++nodes_[node].names;
  }
  int childOf(int folder, const std::string& name) const {
    const auto it = nodes_[folder].children.find(name);
    return it == nodes_[folder].children.end() ? -1 : it->second;
  }
  int find(const std::string& path, bool followLinks) const {
    int at = 0;
    size_t start = 0;
    for (;;) {
      const size_t slash = path.find('/', start);
      at = childOf(at, path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (at < 0) return -1;
      if (nodes_[at].kind == FileKind::kLink && (followLinks || slash != std::string::npos)) {
        at = find(nodes_[at].to, true);
        if (at < 0) return -1;
      }
      if (slash == std::string::npos) return at;
      start = slash + 1;
    }
  }
  std::error_code identityOf(int node, FileIdentity* identity) const {
    if (node < 0 || nodes_[node].vanishing) return kNoSuchFile;
    *identity = FileIdentity{1, static_cast<uint64_t>(node),
                             static_cast<uint64_t>(nodes_[node].names), nodes_[node].kind};
    return {};
  }
  std::shared_ptr<Folder> opened(int node) {
    auto folder = std::make_shared<Folder>();
    open_[folder.get()] = node;
    held_.push_back(folder);
    return folder;
  }
  static std::shared_ptr<Folder> fail(std::error_code& error) {
    error = kNoSuchFile;
    return nullptr;
  }

  std::vector<Node> nodes_;
  std::map<const Folder*, int> open_;
  std::vector<std::shared_ptr<Folder>> held_;  // so that no address is reused
};

// What the walk hands on, one line a file: its path, and what is special.
std::vector<std::string> walk(MemoryWalkSystem* system, const std::vector<const char*>& paths,
                              WalkCounts* counts = nullptr, size_t stopAfter = 1000) {
  std::vector<std::string> seen;
  walkPaths(
      paths,
      [&](FoundFile&& file) {
        std::string line = file.path;
        if (file.named) line += " (named)";
        if (file.repeat) line += " (repeat)";
        if (file.error) line += " error " + std::to_string(file.error.value());
        if (file.problem != nullptr) line += std::string(" ") + file.problem;
        if (file.setAside != nullptr) line += std::string(" set aside: ") + file.setAside;
        seen.push_back(line);
        return seen.size() < stopAfter;
      },
      counts, true, *system);
  return seen;
}

// Folders are searched depth first in byte order of names, for world names
// in any case; links are neither followed nor taken, but set aside.
TEST(TreeWalk, WorldsInByteOrderDepthFirstWithoutLinks) {
  MemoryWalkSystem system;
  for (const char* name : {"t/b.wrl", "t/A.WRZ", "t/a/x.wrl", "t/a/notes.txt", "t/c.wrl.gz",
                           "t/d.vrml", "t/e.wrl.txt", "t/wrl", "elsewhere/far.wrl"}) {
    system.file(name);
  }
  system.folder("t/empty");
  system.link("t/link.wrl", "t/b.wrl");
  system.link("t/linked", "elsewhere");
  WalkCounts counts;
  EXPECT_EQ(walk(&system, {"t"}, &counts),
            (std::vector<std::string>{"t/A.WRZ", "t/a/x.wrl", "t/b.wrl", "t/c.wrl.gz", "t/d.vrml",
                                      "t/link.wrl set aside: a symbolic link"}));
  EXPECT_EQ(counts.skipped, 1u);  // the link with a world's name
}

// A file or folder reached twice is taken once: a folder named twice or
// inside another named one, a file named and found; a second name of one
// file is handed on as a repeat, wherever it is met (the file once all
// its names are found); a name met again is set aside in its place.
TEST(TreeWalk, EachFileOnceAndOtherNamesAsRepeats) {
  MemoryWalkSystem system;
  system.file("t/a.wrl");
  system.file("t/sub/b.wrl");
  system.hardLink("t/sub/c.wrl", "t/a.wrl");
  EXPECT_EQ(walk(&system, {"t/sub/b.wrl", "t", "t/sub", "t"}),
            (std::vector<std::string>{"t/sub/b.wrl (named)",
                                      "t/sub/b.wrl set aside: named on the command line too",
                                      "t/a.wrl", "t/sub/c.wrl (repeat)"}));
  EXPECT_EQ(walk(&system, {"t/sub/c.wrl", "t/a.wrl", "t/a.wrl"}),
            (std::vector<std::string>{"t/sub/c.wrl (named)", "t/a.wrl (named) (repeat)",
                                      "t/a.wrl (named) set aside: a name met again"}));
}

// A file with several names is handed on only once all of them are found,
// its names one after the other, however far apart they lie; one with a
// name the walk never meets comes at the end, and a walk stopped before
// then hands on none of its names.
TEST(TreeWalk, NamesOfAFileComeTogetherOnceAllAreFound) {
  MemoryWalkSystem system;
  system.file("t/a/x.wrl");
  system.file("t/b/one.wrl");
  system.file("t/c/far.wrl");
  system.file("t/m/1.wrl");
  system.file("t/m/2.wrl");
  system.hardLink("t/z/y.wrl", "t/a/x.wrl");
  system.hardLink("t/m/3.wrl", "t/b/one.wrl");
  system.hardLink("elsewhere/far.wrl", "t/c/far.wrl");
  EXPECT_EQ(walk(&system, {"t"}),
            (std::vector<std::string>{"t/m/1.wrl", "t/m/2.wrl", "t/b/one.wrl", "t/m/3.wrl (repeat)",
                                      "t/a/x.wrl", "t/z/y.wrl (repeat)", "t/c/far.wrl"}));
  EXPECT_EQ(walk(&system, {"t"}, nullptr, 2), (std::vector<std::string>{"t/m/1.wrl", "t/m/2.wrl"}));
}

// What cannot be walked is handed on with its error, and the walk goes on;
// a name gone since its folder was listed is passed over; a named path that
// is no regular file is refused as such.
TEST(TreeWalk, ErrorsAreHandedOnAndTheWalkGoesOn) {
  MemoryWalkSystem system;
  system.file("t/a/x.wrl");
  system.folder("t/b");
  system.unreadable("t/b");
  system.vanishing("t/c.wrl");
  system.file("t/d.wrl");
  EXPECT_EQ(walk(&system, {"t", "missing.wrl", "t/b"}),
            (std::vector<std::string>{"t/a/x.wrl", "t/b error 13", "t/d.wrl",
                                      "missing.wrl (named) error 2"}));
}

// A FIFO or a device is never opened: found or named, it is set aside as
// what it is, and counted as skipped.
TEST(TreeWalk, SpecialFilesAreSetAsideNamedOrFound) {
  MemoryWalkSystem system;
  system.special("t/fifo.wrl");
  system.special("t/fifo.txt");
  system.special("device.wrl");
  WalkCounts counts;
  EXPECT_EQ(walk(&system, {"t", "device.wrl"}, &counts),
            (std::vector<std::string>{"t/fifo.wrl set aside: a special file",
                                      "device.wrl (named) set aside: a special file"}));
  EXPECT_EQ(counts.skipped, 2u);
}

// Spools that a killed run left are removed and counted, never handed on.
TEST(TreeWalk, LeftSpoolsAreRemovedAndCounted) {
  MemoryWalkSystem system;
  system.file("t/.vrml-finalize-4242-0");
  system.file("t/sub/.vrml-finalize-4243-7");
  system.file("t/sub/x.wrl");
  WalkCounts counts;
  EXPECT_EQ(walk(&system, {"t"}, &counts), std::vector<std::string>{"t/sub/x.wrl"});
  EXPECT_EQ(counts.leftoversRemoved, 2u);
  EXPECT_FALSE(system.exists("t/.vrml-finalize-4242-0"));
  EXPECT_TRUE(system.exists("t/sub/x.wrl"));
}

// A visitor that says stop ends the walk there.
TEST(TreeWalk, StopsWhenTheVisitorSaysSo) {
  MemoryWalkSystem system;
  for (const char* name : {"t/a.wrl", "t/b.wrl", "t/c.wrl"}) system.file(name);
  EXPECT_EQ(walk(&system, {"t", "t/c.wrl"}, nullptr, 2),
            (std::vector<std::string>{"t/a.wrl", "t/b.wrl"}));
}

// A folder moved or replaced while a folder below it was searched cannot
// be had back: the rest of it is left, handed on with the reason, and the
// walk goes on above it; a walk of every entry still ends the folder, after
// what it did hand on.
TEST(TreeWalk, AFolderLostMeanwhileIsLeftAndTheWalkGoesOn) {
  MemoryWalkSystem system;
  system.file("t/a/sub/x.wrl");
  system.file("t/a/y.wrl");
  system.file("t/b.wrl");
  system.lost("t/a");
  const std::string lost = " error " + std::to_string(static_cast<int>(platform::Failure::kSwappedFile));
  EXPECT_EQ(walk(&system, {"t"}),
            (std::vector<std::string>{"t/a/sub/x.wrl", "t/a" + lost, "t/b.wrl"}));
  system.lost("t/a");
  std::vector<std::string> seen;
  walkEveryEntry(
      {"t"},
      [&](FoundFile&& file) {
        static const char* const kKinds[] = {"", " start", " end", " link", " special"};
        seen.push_back(file.path + kKinds[static_cast<int>(file.kind)] +
                       (file.error ? " error " + std::to_string(file.error.value()) : ""));
        return true;
      },
      nullptr, system);
  EXPECT_EQ(seen, (std::vector<std::string>{"t start", "t/a start", "t/a/sub start", "t/a/sub/x.wrl",
                                            "t/a/sub end", "t/a" + lost, "t/a end", "t/b.wrl",
                                            "t end"}));
}

// A walk of every entry searches only the folders its gate lets it, and
// hands the others on as entered and left, with nothing from inside them;
// a walk of the folders alone hands on each folder as entered, links never
// followed, files never.
TEST(TreeWalk, FoldersGatedAndFoldersAlone) {
  MemoryWalkSystem system;
  system.file("t/a/sub/x.wrl");
  system.file("t/b.wrl");
  system.folder("t/c");
  system.link("t/linked", "t/a");
  std::vector<std::string> seen;
  const auto record = [&](FoundFile&& file) {
    static const char* const kKinds[] = {"", " start", " end", " link", " special"};
    seen.push_back(file.path + kKinds[static_cast<int>(file.kind)]);
    return true;
  };
  // Asked of each folder right after it is handed on as entered.
  walkEveryEntry({"t"}, record, nullptr, system,
                 [&](const Folder&) { return seen.back() != "t/a start"; });
  EXPECT_EQ(seen, (std::vector<std::string>{"t start", "t/a start", "t/a end", "t/b.wrl",
                                            "t/c start", "t/c end", "t/linked link", "t end"}));
  seen.clear();
  walkFolders({"t", "t/b.wrl", "-"}, record, system);
  EXPECT_EQ(seen, (std::vector<std::string>{"t start", "t/a start", "t/a/sub start", "t/c start"}));
}

}  // namespace
