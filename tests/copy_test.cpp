// Whole-program cases for -o, the converted copy of a tree: the copy is the
// tree cp -a and --in-place give, the originals never change, a copy into
// its own originals is refused, a second run finishes an interrupted one
// and never writes over what the copy already holds, and what another user
// swaps into the copy meanwhile leads nothing out of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/gzip_bytes.h"
#include "tests/run_program.h"

namespace {

const std::string kDraft = "#VRML Draft #2 V2.0 utf8\n";
const std::string kFinal = "#VRML V2.0 utf8\n";
const std::string kDraftWorld = kDraft + "Switch { whichChild 0 choices [ ] }\n";
const std::string kFinalWorld = kFinal + "Switch { whichChoice 0 choice [ ] }\n";

// Everything about each entry under `root` that cp -a keeps: kind, mode,
// owner, modification time (with `times`), the bytes or a link's text, and
// which names are one file (by the first name of each). Devices, FIFOs and
// sockets are noted, never read.
using Tree = std::map<std::string, std::string>;

Tree treeOf(const std::string& root, bool times = true) {
  namespace fs = std::filesystem;
  Tree tree;
  std::map<std::pair<dev_t, ino_t>, std::string> firstNames;
  std::vector<std::string> names;
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator();
       ++entry) {
    names.push_back(entry->path().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat status;
    if (lstat(name.c_str(), &status) != 0) continue;
    std::string line = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + ":" +
                       std::to_string(status.st_gid);
    if (times && !S_ISLNK(status.st_mode)) {
      line += " @" + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    }
    const std::string below = name.substr(root.size() + 1);
    if (S_ISREG(status.st_mode)) {
      const auto first = firstNames.emplace(std::make_pair(status.st_dev, status.st_ino), below);
      if (!first.second) line += " = " + first.first->second;
      line += " " + readFile(name);
    } else if (S_ISLNK(status.st_mode)) {
      line += " -> " + fs::read_symlink(name).string();
    }
    tree[below] = line;
  }
  return tree;
}

void makeFolders(const std::string& root, const std::vector<const char*>& folders) {
  for (const char* folder : folders) {
    ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0) << folder;
  }
}

void setTime(const std::string& path, time_t seconds) {
  const timespec both[2] = {{seconds, 5}, {seconds, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), both, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// An archive of every kind of file a copy meets: drafts under world names
// plain and compressed, the same text under another name, final and 1.0
// worlds, junk, an empty file, a texture of any bytes, an executable, a
// private file, files with two names, links that lead in, out and nowhere,
// an empty folder, a read-only folder, a FIFO, old times everywhere.
void buildArchive(const std::string& tree) {
  makeFolders(tree, {"", "/sub", "/sub/deep", "/empty", "/locked"});
  writeFile(tree + "/a.wrl", kDraftWorld);
  writeFile(tree + "/B.WRL", kDraft + "keys\n");
  writeFile(tree + "/final.wrl", kFinalWorld);
  writeFile(tree + "/old.wrl", "#VRML V1.0 ascii\nkeys\n");
  writeFile(tree + "/junk.wrl", std::string("\0\1junk keys\n", 11));
  writeFile(tree + "/empty.wrl", "");
  writeFile(tree + "/notes.txt", kDraftWorld);
  writeFile(tree + "/sub/texture.png", std::string("\x89PNG\r\n\x1a\n\0\0\xff", 11));
  writeFile(tree + "/sub/run.sh", "#!/bin/sh\n");
  ASSERT_EQ(chmod((tree + "/sub/run.sh").c_str(), 0750), 0);
  // Another user's, where the test may give it (cp -a keeps owners as root).
  if (geteuid() == 0) {
    ASSERT_EQ(lchown((tree + "/sub/run.sh").c_str(), 65534, 65534), 0);
  }
  writeFile(tree + "/sub/private.wrl", kDraftWorld);
  ASSERT_EQ(chmod((tree + "/sub/private.wrl").c_str(), 0600), 0);
  writeFile(tree + "/sub/f.wrz", gzipBytes(kDraftWorld, 6, "f.wrl", 1000000000));
  writeFile(tree + "/sub/g.wrl.gz", gzipBytes(kFinalWorld));
  writeFile(tree + "/sub/deep/i.vrml", kDraftWorld);
  writeFile(tree + "/locked/inside.wrl", kDraftWorld);
  ASSERT_EQ(link((tree + "/a.wrl").c_str(), (tree + "/sub/deep/same.wrl").c_str()), 0);
  ASSERT_EQ(link((tree + "/sub/texture.png").c_str(), (tree + "/sub/deep/same.png").c_str()), 0);
  ASSERT_EQ(symlink("../a.wrl", (tree + "/sub/in.wrl").c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", (tree + "/sub/out.wrl").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tree + "/sub/dangling.png").c_str()), 0);
  ASSERT_EQ(mkfifo((tree + "/sub/pipe.wrl").c_str(), 0644), 0);
  time_t when = 900000000;
  for (const char* name : {"/a.wrl", "/B.WRL", "/final.wrl", "/notes.txt", "/sub/texture.png",
                                  "/sub/run.sh", "/sub/f.wrz", "/sub/in.wrl", "/sub/dangling.png",
                                  "/sub/deep/i.vrml", "/sub/deep", "/sub", "/empty", "/locked/inside.wrl"}) {
    setTime(tree + name, when += 1000);
  }
  ASSERT_EQ(chmod((tree + "/locked").c_str(), 0555), 0);
  setTime(tree + "/locked", when + 1000);
}

// A line of treeOf without its modification time.
std::string withoutTime(const std::string& line) {
  const size_t at = line.find(" @");
  if (at == std::string::npos) return line;
  const size_t end = line.find(' ', at + 2);
  return line.substr(0, at) + (end == std::string::npos ? "" : line.substr(end));
}

// `tree`, a copy of `original`, as cp -a followed by --in-place and -o are
// to agree on it: without the special files, which -o leaves out; folders
// with their originals' times, which --in-place changes by renaming in
// them; and, unless `convertedTimes`, converted files without times, as
// both give them the run's own. Which names are one file is left to the
// caller: --in-place, run on a tree, does not always keep a converted
// file's names one file (one name met after another was replaced looks
// like a file of its own).
Tree comparable(Tree tree, const Tree& original, bool convertedTimes) {
  tree.erase("sub/pipe.wrl");
  for (auto& [name, line] : tree) {
    const size_t same = line.find(" = ");
    if (same != std::string::npos) line.erase(same, line.find(' ', same + 3) - same);
    const std::string& was = original.at(name);
    if (S_ISDIR(std::stoul(line)) && withoutTime(line) == withoutTime(was)) line = was;
    if (!convertedTimes && withoutTime(line) != withoutTime(was)) line = withoutTime(line);
  }
  return tree;
}

class CopyTest : public testing::Test, protected ScratchFolder {
 protected:
  ProgramResult runIn(const std::vector<std::string>& arguments) {
    ProgramOptions options;
    options.workingDirectory = folder;
    return runConverter(arguments, options);
  }
  // cp -a of the archive, then --in-place on that copy, as users did it.
  Tree byHand(const std::vector<std::string>& inPlaceOptions) {
    const std::string command = "cp -a '" + path("tree") + "' '" + path("byhand") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> arguments = inPlaceOptions;
    arguments.insert(arguments.end(), {"-q", "-i", "byhand"});
    EXPECT_EQ(runIn(arguments).status, 0);
    return treeOf(path("byhand"), true);
  }
};

const std::string kMessages =
    "Converted tree/B.WRL\n"
    "Converted tree/a.wrl\n"
    "Converted tree/locked/inside.wrl\n"
    "Converted tree/sub/deep/i.vrml\n"
    "Converted tree/sub/deep/same.wrl\n"
    "Converted tree/sub/f.wrz\n"
    "vrml-finalize: tree/sub/pipe.wrl: a special file (device, FIFO or socket), not copied\n"
    "Converted tree/sub/private.wrl\n"
    "Replaced 5 occurrences of whichChild with whichChoice\n"
    "Replaced 5 occurrences of choices with choice\n"
    "Replaced 1 occurrence of keys with key\n"
    "7 converted, 12 copied, 0 already in the copy, 1 skipped, 0 failed\n";

// The copy is the tree that cp -a and --in-place give, whatever the jobs,
// and with -k the converted files keep their times there too. Without -k
// a converted file's time is the run's own in both, so it is left out.
TEST_F(CopyTest, CopyIsTheTreeOfCpAndInPlace) {
  buildArchive(path("tree"));
  // An extended attribute, where the file system keeps them.
  const bool attributes = VRML_COPIES_ATTRIBUTES &&
                          setxattr(path("tree/final.wrl").c_str(), "user.vrml-test", "kept", 4, 0) == 0;
  const Tree original = treeOf(path("tree"));
  struct Case {
    std::vector<std::string> options;
    bool convertedTimes;
  } const cases[] = {{{"-j", "1"}, false}, {{"-j", "8"}, false}, {{"-k"}, true}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.options[0]);
    removeFolder(path("byhand"));
    removeFolder(path("out"));
    Tree expected = byHand(one.convertedTimes ? std::vector<std::string>{"-k"} : std::vector<std::string>{});
    std::vector<std::string> arguments = one.options;
    arguments.insert(arguments.end(), {"-v", "-o", "out", "tree"});
    const ProgramResult result = runIn(arguments);
    EXPECT_EQ(result.err, kMessages);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    const Tree copy = treeOf(path("out"));
    EXPECT_EQ(copy.count("sub/pipe.wrl"), 0U);
    EXPECT_EQ(comparable(copy, original, one.convertedTimes),
              comparable(expected, original, one.convertedTimes));
    // Hard links stay hard links, converted or not.
    EXPECT_NE(copy.at("sub/deep/same.wrl").find(" = a.wrl "), std::string::npos);
    EXPECT_NE(copy.at("sub/texture.png").find(" = sub/deep/same.png "), std::string::npos);
    if (attributes) {
      char value[16] = {};
      EXPECT_EQ(getxattr(path("out/final.wrl").c_str(), "user.vrml-test", value, sizeof value), 4);
      EXPECT_STREQ(value, "kept");
    }
    // The originals are as they were, byte for byte, mode and time.
    EXPECT_EQ(treeOf(path("tree")), original);
  }
}

// One file under world names and other names: cp -a then --in-place
// converts the world names of a draft (one file again, linked to each) and
// leaves the other names the old text, while the names of a file that is no
// draft stay one file. The copy is the same, whichever name comes first.
TEST_F(CopyTest, NamesOfOneFileAsCpAndInPlaceWhateverTheirOrder) {
  const std::vector<std::vector<const char*>> nameSets = {
      {"a.txt", "a.wrl"},
      {"a.wrl", "z.txt"},
      {"a.txt", "sub/b.wrl", "sub/c.txt", "z.wrl"},
      {"a.wrl", "sub/b.WRL"},
      {"a.txt", "sub/b.txt"},
  };
  for (const std::string& text : {kDraftWorld, "\xEF\xBB\xBF" + kDraftWorld, kFinalWorld}) {
    for (const auto& names : nameSets) {
      for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(text.substr(0, 12) + " " + names[0] + " .. " + names.back() + " -j " + jobs);
        removeFolder(path("tree"));
        removeFolder(path("byhand"));
        removeFolder(path("out"));
        makeFolders(path("tree"), {"", "/sub"});
        writeFile(path("tree/") + names[0], text);
        for (size_t i = 1; i < names.size(); ++i) {
          ASSERT_EQ(link((path("tree/") + names[0]).c_str(), (path("tree/") + names[i]).c_str()), 0);
        }
        const Tree original = treeOf(path("tree"), false);
        const Tree expected = byHand({});
        const ProgramResult result = runIn({"-j", jobs, "-o", "out", "tree"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(treeOf(path("out"), false), treeOf(path("byhand"), false));
        EXPECT_EQ(treeOf(path("tree"), false), original);
      }
    }
  }
}

// An original swapped for a link or another file while the run is about to
// read it is left out of the copy, and the message says so in the words of
// a copy: nothing of it is copied, the original is left to its owner.
TEST_F(CopyTest, OriginalSwappedDuringTheRunIsNotCopied) {
  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  for (const bool world : {true, false}) {
    const std::string name = world ? "w.wrl" : "notes.txt";
    SCOPED_TRACE(name);
    removeFolder(path("tree"));
    removeFolder(path("out"));
    makeFolders(path("tree"), {""});
    writeFile(path("tree/") + name, kDraftWorld);
    writeFile(path("elsewhere.wrl"), kDraftWorld);
    ProgramOptions options;
    options.workingDirectory = folder;
    options.pauseAt = "walk";
    PausedProgram paused = startPaused({"-j", "1", "-o", "out", "tree"}, options);
    ASSERT_TRUE(paused.stopped);
    ASSERT_EQ(unlink((path("tree/") + name).c_str()), 0);
    ASSERT_EQ(symlink(path("elsewhere.wrl").c_str(), (path("tree/") + name).c_str()), 0);
    const ProgramResult result = resumeProgram(&paused);
    EXPECT_EQ(result.err, "vrml-finalize: tree/" + name +
                              ": replaced by another file or a link during the run; not copied\n"
                              "0 converted, 0 copied, 0 already in the copy, 0 skipped, 1 failed\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(fileExists(path("out/") + name));
    EXPECT_EQ(readFile(path("elsewhere.wrl")), kDraftWorld);
  }
}

// A file of the originals named as our spools are is a file like any other
// to the copy, as to cp -a: copied, counted, and in place after a rerun.
TEST_F(CopyTest, NamesLikeASpoolsAreCopied) {
  makeFolders(path("tree"), {"", "/sub"});
  writeFile(path("tree/.vrml-finalize-999999-2-5-6"), "notes\n");
  writeFile(path("tree/sub/.vrml-finalize-1-1.wrl"), kDraftWorld);
  const ProgramResult result = runIn({"-o", "out", "tree"});
  EXPECT_EQ(result.err, "1 converted, 1 copied, 0 already in the copy, 0 skipped, 0 failed\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(path("out/.vrml-finalize-999999-2-5-6")), "notes\n");
  EXPECT_EQ(readFile(path("out/sub/.vrml-finalize-1-1.wrl")), kFinalWorld);
  const ProgramResult again = runIn({"-o", "out", "tree"});
  EXPECT_EQ(again.err, "0 converted, 0 copied, 2 already in the copy, 0 skipped, 0 failed\n");
}

// A copy into one of its originals, or of a folder that holds the copy,
// is refused before anything is written, whatever names lead there.
// The progress line on a terminal counts the files of the copy, not its
// folders, and a stop at the first file's replacement names the files it
// left: the other five. Once the total held the folder's entry and end
// ("[1/8] m5", a folder counted as done) and the stop said 6.
TEST_F(CopyTest, ProgressAndAStopCountTheFilesAlone) {
  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  ASSERT_EQ(mkdir(path("m5").c_str(), 0755), 0);
  for (int file = 1; file <= 6; ++file) writeFile(path("m5/f" + std::to_string(file) + ".wrl"), kDraftWorld);
  int master = -1;
  const pid_t child = startOnTerminal(folder, {"-j", "1", "-o", "out", "m5"}, &master, "rename");
  ASSERT_GE(child, 0) << "no terminal";
  int wait = 0;
  ASSERT_EQ(waitpid(child, &wait, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(wait)) << "the run did not stop at its first replacement";
  kill(child, SIGTERM);
  kill(child, SIGCONT);
  const std::string screen = readTerminal(master);
  ASSERT_EQ(waitpid(child, &wait, 0), child);
  EXPECT_TRUE(WIFSIGNALED(wait) && WTERMSIG(wait) == SIGTERM);
  EXPECT_NE(screen.find("[1/6] m5/f1.wrl"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("/8]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("1 converted, 0 copied, 0 already in the copy, 0 skipped, 0 failed\r\n"
                        "vrml-finalize: interrupted; 5 files not reached, left as they were\r\n"),
            std::string::npos)
      << screen;
}

// A world named on the command line and found by a search too is taken
// where it is named; -v says why the found one is passed over, with -o as
// with --in-place (-o once counted it as skipped and said nothing).
TEST_F(CopyTest, ANameNamedAndFoundIsSkippedAsInPlace) {
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "-o" : "--in-place");
    removeFolder(path("s1"));
    removeFolder(path("out"));
    ASSERT_EQ(mkdir(path("s1").c_str(), 0755), 0);
    writeFile(path("s1/x.wrl"), kDraftWorld);
    const std::vector<std::string> arguments =
        copy ? std::vector<std::string>{"-v", "-o", "out", "s1", "s1/x.wrl"}
             : std::vector<std::string>{"-v", "-i", "s1", "s1/x.wrl"};
    const ProgramResult result = runIn(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err.rfind("Skipped s1/x.wrl: named on the command line too\n"
                               "Converted s1/x.wrl\n", 0),
              0u)
        << result.err;
    EXPECT_NE(result.err.find(copy ? "1 converted, 0 copied, 0 already in the copy, 1 skipped, 0 failed\n"
                                   : "1 converted, 0 already final, 0 not draft worlds, 1 skipped, 0 failed\n"),
              std::string::npos)
        << result.err;
  }
}

// A folder reached twice, through a second path given, is copied once,
// where it was first reached, and -v says so of the second: once it was
// counted as skipped without a word, as if the copy were whole.
TEST_F(CopyTest, AFolderReachedTwiceIsCopiedOnceWithAWord) {
  ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("src/sub").c_str(), 0755), 0);
  writeFile(path("src/a.wrl"), kDraftWorld);
  writeFile(path("src/sub/b.wrl"), kDraftWorld);
  const struct {
    std::vector<std::string> paths;
    const char* out;
  } cases[] = {{{"src/sub", "src"}, "inner-first"}, {{"src", "src/sub"}, "outer-first"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> arguments = {"-v", "-o", c.out};
    arguments.insert(arguments.end(), c.paths.begin(), c.paths.end());
    const ProgramResult result = runIn(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("Skipped src/sub: a folder reached a second time, copied once\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("2 converted, 0 copied, 0 already in the copy, 1 skipped, 0 failed\n"),
              std::string::npos)
        << result.err;
  }
}

// An OUT that is not there yet is made, however it is written: a slash at
// the end of its name names the same folder (once it failed "No such file
// or directory").
TEST_F(CopyTest, AMissingOutputFolderIsMadeWithASlashAtItsEnd) {
  ASSERT_EQ(mkdir(path("src").c_str(), 0755), 0);
  writeFile(path("src/a.wrl"), kDraftWorld);
  for (const char* out : {"made/", "made2//"}) {
    SCOPED_TRACE(out);
    const ProgramResult result = runIn({"-o", out, "src"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(path(std::string(out) + "a.wrl")), kFinalWorld);
  }
}

TEST_F(CopyTest, CopyIntoItsOwnOriginalsIsRefused) {
  buildArchive(path("tree"));
  ASSERT_EQ(symlink("tree/sub", path("into").c_str()), 0);
  ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
  writeFile(path("out/named.wrl"), kDraftWorld);
  const Tree before = treeOf(folder);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } const cases[] = {
      {{"-o", "tree/new", "tree"}, "the output folder tree/new is inside tree"},
      {{"-o", "tree", "tree"}, "the output folder tree is inside tree"},
      {{"-o", "into/new", "tree"}, "the output folder into/new is inside tree"},
      {{"--output-dir=tree/sub/deep", "out", "tree/sub"}, "the output folder tree/sub/deep is inside tree/sub"},
      {{"-o", "tree/../tree/empty/x", "tree"}, "the output folder tree/../tree/empty/x is inside tree"},
      {{"-o", "tree", "into"}, "into is inside the output folder tree"},
      {{"-o", "tree", "tree/sub/deep/i.vrml"}, "tree/sub/deep/i.vrml is inside the output folder tree"},
      {{"-o", ".", "out/named.wrl"}, "out/named.wrl is inside the output folder ."},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.message);
    const ProgramResult result = runIn(one.arguments);
    EXPECT_EQ(result.err, "vrml-finalize: " + one.message + "; nothing written\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(treeOf(folder), before);
  }
}

// Mounts, which ".." cannot see through, are met by the folders' identities
// (device and inode), as cp -a meets them: an output folder inside an
// original through a bind mount is refused before anything is written (once
// the copy ran into itself until it crashed); an original mounted inside the
// output folder takes nothing of the copy (once the original's own folders
// took it), and the rest is copied; the output folder mounted among the
// originals while the run goes on is not searched as one. Nothing is ever
// added to the originals.
TEST_F(CopyTest, BindMountsLeadNoCopyIntoItsOriginals) {
  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  // On a small file system of its own, so that a copy that ran into itself
  // would end.
  const std::string m = path("m");
  ASSERT_EQ(mkdir(m.c_str(), 0755), 0);
  struct Mounts {
    std::vector<std::string> points;
    bool add(const char* from, const std::string& at) {
      const bool done = from == nullptr
                            ? mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m,nr_inodes=4096") == 0
                            : mount(from, at.c_str(), nullptr, MS_BIND, nullptr) == 0;
      if (done) points.push_back(at);
      return done;
    }
    void removeLast() {
      EXPECT_EQ(umount2(points.back().c_str(), MNT_DETACH), 0);
      points.pop_back();
    }
    ~Mounts() {
      while (!points.empty()) removeLast();
    }
  } mounts;
  if (!mounts.add(nullptr, m)) GTEST_SKIP() << "cannot mount a file system: " << std::strerror(errno);
  makeFolders(m, {"/src", "/src/sub", "/src/sub/deeper", "/src/z", "/mnt", "/out", "/out/sub", "/one",
                  "/one/z"});
  writeFile(m + "/src/a.wrl", kDraftWorld);
  writeFile(m + "/src/sub/b.wrl", kDraftWorld);
  writeFile(m + "/src/sub/deeper/c.wrl", kDraftWorld);
  writeFile(m + "/one/a.wrl", kDraftWorld);
  const Tree src = treeOf(m + "/src"), one = treeOf(m + "/one");
  ProgramOptions options;
  options.workingDirectory = m;

  {
    SCOPED_TRACE("an original mounted on the way to the output folder");
    ASSERT_TRUE(mounts.add((m + "/src/sub").c_str(), m + "/mnt"));
    const ProgramResult result = runConverter({"-o", "mnt/out", "src"}, options);
    EXPECT_EQ(result.err,
              "vrml-finalize: the output folder mnt/out is inside src (src/sub, mounted on its way); "
              "nothing written\n");
    EXPECT_EQ(result.status, 2);
    mounts.removeLast();
    EXPECT_EQ(treeOf(m + "/src"), src);
  }
  {
    SCOPED_TRACE("an original mounted inside the output folder");
    ASSERT_TRUE(mounts.add((m + "/src").c_str(), m + "/out/sub"));
    const ProgramResult result = runConverter({"-o", "out", "src"}, options);
    EXPECT_EQ(result.err,
              "vrml-finalize: src/sub: its place in the copy is a folder of the originals, inside the "
              "output folder; nothing written there\n"
              "1 converted, 0 copied, 0 already in the copy, 0 skipped, 1 failed\n");
    EXPECT_EQ(result.status, 2);
    mounts.removeLast();
    EXPECT_EQ(treeOf(m + "/src"), src);
    EXPECT_EQ(listFolder(m + "/out"), (std::vector<std::string>{"a.wrl", "sub", "z"}));
    EXPECT_EQ(readFile(m + "/out/a.wrl"), kFinalWorld);
    EXPECT_TRUE(listFolder(m + "/out/sub").empty());
  }
  SCOPED_TRACE("the output folder mounted among the originals meanwhile");
  options.pauseAt = "walk";
  PausedProgram paused = startPaused({"-j", "1", "-o", "copy", "one"}, options);
  ASSERT_TRUE(paused.stopped);
  ASSERT_TRUE(mounts.add((m + "/copy").c_str(), m + "/one/z"));
  const ProgramResult result = resumeProgram(&paused);
  mounts.removeLast();
  EXPECT_EQ(result.err,
            "vrml-finalize: one/z: a folder of the copy, inside the originals; not copied into itself\n"
            "1 converted, 0 copied, 0 already in the copy, 0 skipped, 1 failed\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(treeOf(m + "/one"), one);
  EXPECT_EQ(listFolder(m + "/copy"), std::vector<std::string>{"a.wrl"});
}

// A second run changes nothing and ends 0; a run killed part way is
// finished by the next, which gives the very tree one whole run gives.
TEST_F(CopyTest, SecondRunChangesNothingAndFinishesAKilledOne) {
  buildArchive(path("tree"));
  ASSERT_EQ(runIn({"-q", "-k", "-o", "whole", "tree"}).status, 0);
  const Tree whole = treeOf(path("whole"));
  std::map<std::string, ino_t> files;
  for (const auto& [name, line] : whole) {
    struct stat status;
    ASSERT_EQ(lstat(path("whole/" + name).c_str(), &status), 0);
    files[name] = status.st_ino;
  }
  const ProgramResult again = runIn({"-k", "-o", "whole", "tree"});
  EXPECT_EQ(again.err,
            "vrml-finalize: tree/sub/pipe.wrl: a special file (device, FIFO or socket), not copied\n"
            "0 converted, 0 copied, 19 already in the copy, 1 skipped, 0 failed\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(treeOf(path("whole")), whole);
  for (const auto& [name, index] : files) {
    struct stat status;
    ASSERT_EQ(lstat(path("whole/" + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_ino, index) << name << " was made again";
  }

  // Killed where a file of the copy is about to take its name, with
  // folders made and not yet given their modes and times.
  for (int killedAt : {1, 6, 14}) {
    SCOPED_TRACE(killedAt);
    removeFolder(path("out"));
    ProgramOptions options;
    options.workingDirectory = folder;
    options.pauseAt = "rename";
    PausedProgram paused = startPaused({"-q", "-k", "-j", "1", "-o", "out", "tree"}, options);
    ASSERT_TRUE(paused.stopped);
    for (int skip = 1; skip < killedAt; ++skip) {
      kill(paused.pid, SIGCONT);
      // Each file stops again at its own rename; wait for the next stop.
      int status = 0;
      ASSERT_EQ(waitpid(paused.pid, &status, WUNTRACED), paused.pid);
      ASSERT_TRUE(WIFSTOPPED(status));
    }
    kill(paused.pid, SIGKILL);
    resumeProgram(&paused);
    EXPECT_NE(treeOf(path("out")), whole);
    const ProgramResult finish = runIn({"-q", "-k", "-o", "out", "tree"});
    EXPECT_EQ(finish.err, "");
    EXPECT_EQ(finish.status, 0);
    Tree finished = treeOf(path("out"));
    // Where spools are named while written, one killed after it took its
    // original's owner is another user's, which no run removes (FILES).
    for (auto entry = finished.begin(); entry != finished.end();) {
      const bool othersSpool = !VRML_UNNAMED_SPOOLS &&
                               entry->first.find("/.vrml-finalize-") != std::string::npos &&
                               entry->second.find(" 0:0 ") == std::string::npos;
      entry = othersSpool ? finished.erase(entry) : std::next(entry);
    }
    EXPECT_EQ(finished, whole);
  }
}

// What the copy already holds under a name, and is not what the run would
// write there, is never written over: that name fails, the rest is copied.
TEST_F(CopyTest, WhatTheCopyHoldsIsNeverWrittenOver) {
  buildArchive(path("tree"));
  makeFolders(path("out"), {"", "/sub", "/empty"});
  writeFile(path("out/a.wrl"), kDraftWorld);          // the original, not its conversion
  writeFile(path("out/final.wrl"), kFinalWorld);      // already the same bytes
  writeFile(path("out/notes.txt"), "mine\n");
  writeFile(path("out/sub/in.wrl"), "a file, not the link\n");
  ASSERT_EQ(symlink("elsewhere", path("out/sub/dangling.png").c_str()), 0);
  writeFile(path("out/sub/deep"), "a file where a folder goes\n");
  writeFile(path("out/empty/mine.txt"), "mine\n");
  // A compressed draft world whose stream is cut: it fails and is left out.
  std::string long_text = kDraftWorld;
  while (long_text.size() < 100000) long_text += "Shape { } # " + std::to_string(long_text.size()) + "\n";
  const std::string packed = gzipBytes(long_text);
  writeFile(path("tree/sub/cut.wrl.gz"), packed.substr(0, packed.size() / 2));
  const Tree before = treeOf(path("out"));
  const ProgramResult result = runIn({"-q", "-o", "out", "tree"});
  const std::string held = ": the output folder already holds something else under this name; left as it is\n";
  EXPECT_EQ(result.err, "vrml-finalize: tree/a.wrl" + held + "vrml-finalize: tree/notes.txt" + held +
                            "vrml-finalize: tree/sub/cut.wrl.gz: damaged or cut gzip stream\n"
                            "vrml-finalize: tree/sub/dangling.png" + held + "vrml-finalize: tree/sub/deep" +
                            held + "vrml-finalize: tree/sub/deep/i.vrml: not copied: its folder could not be made in the copy\n"
                            "vrml-finalize: tree/sub/deep/same.png: not copied: its folder could not be made in the copy\n"
                            "vrml-finalize: tree/sub/deep/same.wrl: not copied: its folder could not be made in the copy\n"
                            "vrml-finalize: tree/sub/in.wrl" + held);
  EXPECT_EQ(result.status, 2);
  const Tree after = treeOf(path("out"));
  for (const auto& [name, line] : before) {
    if (name != "sub" && name != "empty") {
      EXPECT_EQ(after.at(name), line) << name;
    }
  }
  EXPECT_EQ(readFile(path("out/B.WRL")), kFinal + "key\n");
  EXPECT_FALSE(fileExists(path("out/sub/cut.wrl.gz")));
  EXPECT_EQ(readFile(path("out/sub/texture.png")), readFile(path("tree/sub/texture.png")));
}

// A folder of the copy that may only grow (chattr +a) takes a new file but
// lets no spool be renamed or removed there: each file meant for it fails
// before a spool is made, in words for a file of the copy, and the folder
// keeps what it held.
TEST_F(CopyTest, AnAppendOnlyFolderInTheCopyIsToldForEachFile) {
  if (!VRML_TELLS_APPEND_ONLY) GTEST_SKIP() << "this build cannot tell an append-only folder";
  makeFolders(path("src"), {"", "/sub"});
  ASSERT_EQ(runIn({"-q", "-o", "out", "src"}).status, 0);
  writeFile(path("src/sub/w.wrl"), kDraftWorld);
  writeFile(path("src/sub/notes.txt"), "notes\n");
  const std::string flag = "chattr +a '" + path("out/sub") + "' 2>/dev/null";
  if (std::system(flag.c_str()) != 0) GTEST_SKIP() << "chattr +a is refused here (root, ext4 or tmpfs)";
  const ProgramResult result = runIn({"-o", "out", "src"});
  const std::string unflag = "chattr -a '" + path("out/sub") + "'";
  ASSERT_EQ(std::system(unflag.c_str()), 0);
  const std::string told = ": cannot be copied: its folder in the copy is append-only\n";
  EXPECT_EQ(result.err, "vrml-finalize: src/sub/notes.txt" + told + "vrml-finalize: src/sub/w.wrl" + told +
                            "vrml-finalize: src/sub: cannot keep its mode and times in the copy: " +
                            std::strerror(EPERM) + "\n"
                            "0 converted, 0 copied, 0 already in the copy, 0 skipped, 3 failed\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(listFolder(path("out/sub")), std::vector<std::string>{});
}

// Another user who can write in the copy swaps its folder for a link, or
// puts a file of theirs at a name, while the run is about to give a file
// its name there: nothing outside the copy changes, nothing is written over.
TEST_F(CopyTest, WhatIsSwappedIntoTheCopyLeadsNowhere) {
  makeFolders(path("tree"), {"", "/sub"});
  writeFile(path("tree/sub/w.wrl"), kDraftWorld);
  makeFolders(path("outside"), {""});
  struct Case {
    const char* name;
    void (*swap)(const std::string& out, const std::string& outside);
    std::string err;
    int status;
  } const cases[] = {
      {"FolderForLink",
       [](const std::string& out, const std::string& outside) {
         ASSERT_EQ(rename((out + "/sub").c_str(), (out + "/held").c_str()), 0);
         ASSERT_EQ(symlink(outside.c_str(), (out + "/sub").c_str()), 0);
       },
       "", 0},
      {"FileAtTheName",
       [](const std::string& out, const std::string&) { writeFile(out + "/sub/w.wrl", "theirs\n"); },
       "vrml-finalize: tree/sub/w.wrl: the output folder already holds something else under this "
       "name; left as it is\n",
       2},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    removeFolder(path("out"));
    ProgramOptions options;
    options.workingDirectory = folder;
    options.pauseAt = "rename";
    PausedProgram paused = startPaused({"-q", "-o", "out", "tree"}, options);
    ASSERT_TRUE(paused.stopped);
    one.swap(path("out"), path("outside"));
    const ProgramResult result = resumeProgram(&paused);
    EXPECT_EQ(result.err, one.err);
    EXPECT_EQ(result.status, one.status);
    EXPECT_TRUE(listFolder(path("outside")).empty());
    EXPECT_EQ(readFile(path(one.status == 0 ? "out/held/w.wrl" : "out/sub/w.wrl")),
              one.status == 0 ? kFinalWorld : "theirs\n");
  }
}

// Files are copied by the kernel, which shares their blocks where the file
// system can, not read into the program and written out again.
TEST_F(CopyTest, FilesAreCopiedByTheKernel) {
  if (!VRML_SEARCH_HANDLES) GTEST_SKIP() << "this build uses no Linux-only calls";
  if (std::system(("strace -qq -o '" + path("probe") + "' true >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "strace is missing or cannot trace here";
  }
  makeFolders(path("tree"), {""});
  const std::string texture(300000, '\x42');
  writeFile(path("tree/texture.png"), texture);
  ProgramOptions options;
  options.workingDirectory = folder;
  options.wrapper = {"strace", "-f", "-qq", "-y", "-e", "trace=copy_file_range,read",
                     "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", path("trace")};
  const ProgramResult result = runConverter({"-q", "-o", "out", "tree"}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(path("out/texture.png")), texture);
  const std::string trace = readFile(path("trace"));
  EXPECT_NE(trace.find("copy_file_range("), std::string::npos) << trace;
  // Its bytes never pass through a read of ours.
  EXPECT_EQ(trace.find("texture.png>, \"BBBB"), std::string::npos) << trace;
}

// Fewer open files than a run needs to hold one file and its folders: it
// says so at once and does nothing, where it used to wait without end for
// a descriptor that only it held.
TEST_F(CopyTest, TooFewOpenFilesIsSaidAtOnce) {
  makeFolders(path("tree"), {""});
  writeFile(path("tree/w.wrl"), kDraftWorld);
  ProgramOptions options;
  options.workingDirectory = folder;
  options.openFileLimit = 10;
  for (const std::vector<std::string>& form : {std::vector<std::string>{"-o", "out", "tree"},
                                               std::vector<std::string>{"-i", "tree"}}) {
    SCOPED_TRACE(form[0]);
    const ProgramResult result = runConverter(form, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "vrml-finalize: only 10 open files allowed (ulimit -n); a run over many "
                          "files needs 16; nothing done\n");
  }
  EXPECT_FALSE(fileExists(path("out")));
  EXPECT_EQ(readFile(path("tree/w.wrl")), kDraftWorld);
}

// A tree far deeper than the folders kept open, under 64 open files, with
// two names of one world at its top and at its bottom: every level is
// converted into the copy, the two names are one file there, and nothing
// fails for want of an open folder, at one job and at four.
TEST_F(CopyTest, DeepTreeCopiedUnderFewOpenFiles) {
  constexpr int kDepth = 200;
  std::string level = path("tree");
  ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
  for (int depth = 0; depth < kDepth; ++depth) {
    writeFile(level + "/w.wrl", kDraftWorld);
    level += "/d";
    ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
  }
  ASSERT_EQ(link(path("tree/w.wrl").c_str(), (level + "/same.wrl").c_str()), 0);
  // Even 16 open files do: the folders kept open for reuse shrink with the limit.
  for (const auto& [limit, jobs] : {std::pair{64, "1"}, std::pair{64, "4"}, std::pair{16, "4"}}) {
    SCOPED_TRACE(std::to_string(limit) + " open files, -j " + jobs);
    removeFolder(path("out"));
    ProgramOptions options;
    options.workingDirectory = folder;
    options.openFileLimit = limit;
    const ProgramResult checked = runConverter({"-q", "-j", jobs, "--check", "tree"}, options);
    EXPECT_EQ(checked.status, 1) << checked.err;
    EXPECT_EQ(checked.err, "");
    const ProgramResult result = runConverter({"-j", jobs, "-o", "out", "tree"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, std::to_string(kDepth + 1) +
                              " converted, 0 copied, 0 already in the copy, 0 skipped, 0 failed\n");
    std::string copied = path("out");
    int converted = 0;
    for (int depth = 0; depth < kDepth; ++depth, copied += "/d") {
      if (readFile(copied + "/w.wrl") == kFinalWorld) ++converted;
    }
    EXPECT_EQ(converted, kDepth);
    struct stat top, bottom;
    ASSERT_EQ(stat(path("out/w.wrl").c_str(), &top), 0);
    ASSERT_EQ(stat((copied + "/same.wrl").c_str(), &bottom), 0);
    EXPECT_EQ(top.st_ino, bottom.st_ino);
    EXPECT_EQ(top.st_nlink, 2U);
  }
}

}  // namespace
