// The converter's memory does not grow with its input: fixed buffers, nothing
// obtained per chunk or per word, no input or output held whole; nor do its
// temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/run_program.h"

namespace {

// What one run of the converter with `arguments` cost: its exit status (or
// 128 + signal), peak resident kilobytes and processor seconds; standard
// output goes to `output`, and standard error to `errors` unless it is
// empty; `stackBytes`, when not negative, limits its stack.
struct RunCost {
  int status = -1;
  long peakKilobytes = -1;
  double seconds = -1;
};

RunCost runCost(const std::vector<std::string>& arguments, const std::string& output,
                const std::string& errors = "", long stackBytes = -1) {
#ifdef __GLIBC__
  // The child's peak counts what this process has resident as it forks
  // (the pages the two share until the exec): the free memory that tests
  // before left in the heap is given back first.
  malloc_trim(0);
#endif
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0) _exit(126);
    if (!errors.empty()) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, 2) < 0) _exit(126);
    }
    rlimit stack{};
    if (stackBytes >= 0 && getrlimit(RLIMIT_STACK, &stack) == 0) {
      stack.rlim_cur = static_cast<rlim_t>(stackBytes);
      if (setrlimit(RLIMIT_STACK, &stack) != 0) _exit(126);
    }
    execConverter(arguments);
  }
  RunCost cost;
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return cost;
  cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  cost.peakKilobytes = usage.ru_maxrss;
  cost.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return cost;
}

// Peak resident kilobytes of one file-to-file conversion, or -1.
long peakKilobytes(const std::string& input, const std::string& output, bool toStandardOutput) {
  const RunCost cost = runCost(toStandardOutput ? std::vector<std::string>{input}
                                                : std::vector<std::string>{input, output},
                               output);
  return cost.status == 0 ? cost.peakKilobytes : -1;
}

TEST(Memory, DoesNotGrowWithTheInput) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  const std::string line =
      "DEF Mover PositionInterpolator { keys [ 0 0.5 1 ] values [ 0 0 0, 1 2 3, 4 5 6 ] }\n"
      "ROUTE Clock.fraction TO Mover.set_fraction\n"
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0.125 -4.5 2, 3 3 3 ] } } }\n";
  std::string small = "#VRML Draft #2 V2.0 utf8\n" + line;
  std::string large = small;
  while (large.size() < (size_t{48} << 20)) large += line;
  large += std::string(5000, 'w') + "\n";  // and a line far longer than a chunk
  writeFile(folder + "/small.wrl", small);
  writeFile(folder + "/large.wrl", large);
  large.clear();
  large.shrink_to_fit();
  for (bool toStandardOutput : {false, true}) {
    SCOPED_TRACE(toStandardOutput ? "to standard output" : "to a file");
    const long smallPeak = peakKilobytes(folder + "/small.wrl", folder + "/out", toStandardOutput);
    const long largePeak = peakKilobytes(folder + "/large.wrl", folder + "/out", toStandardOutput);
    ASSERT_GT(smallPeak, 0);
    ASSERT_GT(largePeak, 0);
    // 48 MB of input, not one more megabyte of memory.
    EXPECT_LT(largePeak - smallPeak, 1024) << smallPeak << " KB, then " << largePeak << " KB";
  }
}

// `text` and then `repeat` copies of `piece` and then `tail`, as one gzip
// member, made piece by piece.
void writeGzipStream(const std::string& path, const std::string& text, const std::string& piece,
                     int repeat, const std::string& tail) {
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string packed;
  std::vector<unsigned char> out(1 << 16);
  auto feed = [&](const std::string& bytes, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      packed.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  feed(text, Z_NO_FLUSH);
  for (int i = 0; i < repeat; ++i) feed(piece, Z_NO_FLUSH);
  feed(tail, Z_FINISH);
  deflateEnd(&stream);
  writeFile(path, packed);
}

// --diff in linear time and bounded memory: a world whose lines end in a
// carriage return alone (once 34 s for 2.9 MB), and a compressed one that
// inflates to a line of 256 MB (once all of it held, twice, and more); the
// other files' diffs still come, in order.
TEST(Memory, DiffIsLinearAndBounded) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  mkdir((folder + "/cr").c_str(), 0755);
  mkdir((folder + "/huge").c_str(), 0755);
  std::string cr = "#VRML Draft #2 V2.0 utf8\r";
  while (cr.size() < 2900000) cr += "Transform { children [ Shape { } ] } keys [ 0 1 ]\r";
  writeFile(folder + "/cr/w.wrl", cr);
  const std::string piece = std::string(1 << 20, ' ') + "Shape { }";
  writeGzipStream(folder + "/huge/a.wrl.gz", "#VRML Draft #2 V2.0 utf8\nkeys\n", piece, 256,
                  "\nkeys\n");
  writeFile(folder + "/huge/b.wrl", "#VRML Draft #2 V2.0 utf8\nkeys\n");

  const RunCost crCost = runCost({"--diff", folder + "/cr"}, folder + "/cr.diff");
  EXPECT_EQ(crCost.status, 1);
  EXPECT_LT(crCost.seconds, 2.0);
  const std::string crDiff = readFile(folder + "/cr.diff");
  EXPECT_EQ(crDiff.rfind("# Not for patch: ", 0), 0u);
  EXPECT_NE(crDiff.find("\n# -Transform { children [ Shape { } ] } keys [ 0 1 ]\r\n"
                        "# -Transform"),
            std::string::npos);

  const RunCost hugeCost = runCost({"--diff", folder + "/huge"}, folder + "/huge.diff");
  EXPECT_EQ(hugeCost.status, 1);
  // Held whole, the line alone would take 256 MB, and took over a gigabyte;
  // the sanitizers' shadow and quarantine take tens of megabytes of their own.
  EXPECT_LT(hugeCost.peakKilobytes, (VRML_SANITIZED ? 160 : 64) * 1024);
  const std::string hugeDiff = readFile(folder + "/huge.diff");
  EXPECT_NE(hugeDiff.find("# \\ Line cut: "), std::string::npos);
  EXPECT_NE(hugeDiff.find("\n# -keys\n# +key\n--- " + folder + "/huge/b.wrl\t"), std::string::npos);
  const std::string last = "-#VRML Draft #2 V2.0 utf8\n-keys\n+#VRML V2.0 utf8\n+key\n";
  ASSERT_GT(hugeDiff.size(), last.size());
  EXPECT_EQ(hugeDiff.substr(hugeDiff.size() - last.size()), last);
}

// A compressed world whose diff would fill the temporary folder (a 40 MB
// one here; once it took all and the file failed, "cannot keep its diff")
// is shown in part, not for patch, and the run goes on.
TEST(Memory, DiffOfACompressedBombKeepsTheTemporaryFolderSmall) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small temporary folder needs root";
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  const std::string tmp = folder + "/tmp";
  mkdir(tmp.c_str(), 0755);
  mkdir((folder + "/bomb").c_str(), 0755);
  std::string piece;
  while (piece.size() < (1 << 20)) piece += "PositionInterpolator { keys [ 0 1 ] }\n";
  // 50 MB of text, its diff some 100 MB, in 320 KB.
  writeGzipStream(folder + "/bomb/a.wrz", "#VRML Draft #2 V2.0 utf8\n", piece, 48, "");
  writeFile(folder + "/bomb/b.wrl", "#VRML Draft #2 V2.0 utf8\nkeys\n");
  if (mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=40m") != 0) {
    GTEST_SKIP() << "cannot mount a small temporary folder: " << std::strerror(errno);
  }
  ProgramOptions options;
  options.workingDirectory = folder;
  options.tmpdir = tmp;
  options.stdoutPath = folder + "/diff";
  const ProgramResult result = runConverter({"--diff", "bomb"}, options);
  EXPECT_EQ(umount(tmp.c_str()), 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  const std::string diff = readFile(folder + "/diff");
  const std::string note =
      "# Not for patch: bomb/a.wrz: its diff is longer than 16 MiB: the changes from line ";
  EXPECT_EQ(diff.rfind(note, 0), 0u) << diff.substr(0, 200);
  EXPECT_NE(diff.find("\n# \\ Diff cut: the changes from line "), std::string::npos);
  const size_t b = diff.find("\n--- bomb/b.wrl\t");
  ASSERT_NE(b, std::string::npos);
  const std::string end = "-#VRML Draft #2 V2.0 utf8\n-keys\n+#VRML V2.0 utf8\n+key\n";
  EXPECT_EQ(diff.substr(diff.size() - end.size()), end);
  EXPECT_GE(b, 16u << 20);
  EXPECT_LT(b, 17u << 20);
}

const std::string kDraftWorld = "#VRML Draft #2 V2.0 utf8\nSwitch { whichChild 0 choices [ ] }\n";
const std::string kFinalWorld = "#VRML V2.0 utf8\nSwitch { whichChoice 0 choice [ ] }\n";
const char* const kChainFiles[] = {"a.wrl", "notes.txt", "w.wrl"};

// A chain of folders "d", `depth` deep below `root`, made from handles (its
// paths run far past PATH_MAX): at each level in `worlds`, draft worlds
// a.wrl, found before the folder below, and w.wrl, found after it; at the
// bottom, a.wrl and notes.txt.
void makeChain(const std::string& root, int depth, const std::vector<int>& worlds) {
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level <= depth && fd >= 0; ++level) {
    std::vector<std::pair<const char*, std::string>> files;
    if (std::find(worlds.begin(), worlds.end(), level) != worlds.end()) {
      files = {{"a.wrl", kDraftWorld}, {"w.wrl", kDraftWorld}};
    }
    if (level == depth) files = {{"a.wrl", kDraftWorld}, {"notes.txt", "not a world\n"}};
    for (const auto& [name, text] : files) {
      const int file = openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      ASSERT_EQ(write(file, text.data(), text.size()), ssize_t(text.size()));
      ASSERT_EQ(close(file), 0);
    }
    if (level == depth) break;
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  close(fd);
}

// The files of a chain by level and name, "LEVEL/NAME", with their bytes,
// and "LEVEL" for its deepest folder.
std::map<std::string, std::string> filesOfChain(const std::string& root) {
  std::map<std::string, std::string> files;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0; ++level) {
    for (const char* name : kChainFiles) {
      const int file = openat(fd, name, O_RDONLY | O_CLOEXEC);
      if (file < 0) continue;
      std::string& text = files[std::to_string(level) + "/" + name];
      char buffer[256];
      ssize_t got;
      while ((got = read(file, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
      close(file);
    }
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) files[std::to_string(level)] = "deepest";
    close(fd);
    fd = next;
  }
  return files;
}

// Removes a chain from its bottom up: no path to its lower folders is short
// enough to remove them by.
void removeChain(const std::string& root) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int depth = 0;
  for (int next; fd >= 0 && (next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0; ++depth) {
    close(fd);
    fd = next;
  }
  for (; fd >= 0; --depth) {
    for (const char* name : kChainFiles) unlinkat(fd, name, 0);
    unlinkat(fd, "d", AT_REMOVEDIR);
    const int up = depth > 0 ? openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    close(fd);
    fd = up;
  }
  rmdir(root.c_str());
}

// A tree far deeper than any stack allows a call a level: 30,000 folders,
// some 60,000 bytes of path, searched, converted in place and copied with
// -o, each under a stack of 8 MB (once each run died there, by 15,000
// levels, 8,000 for the copy) and in memory in step with the depth (once a
// path a level: 300 MB for 10,000 levels). The worlds found on the way
// back up from the folder below are converted too, and the copy holds the
// tree whole. The sanitizers' allocator keeps every size of block it was
// given back for blocks of that size alone, and the paths handed on grow
// through all the sizes (30,000 levels copied: 1.2 GB): there the tree is
// 10,000 deep, which their larger frames overflowed as well, and the
// memory, theirs, is not measured; nor under an emulator.
TEST(Memory, TreeDeeperThanAnyStackInLittleMemory) {
  constexpr int kDepth = VRML_SANITIZED ? 10000 : 30000;
  constexpr long kStack = 8L << 20;
  // Four files at once, the default on two processors, so that the figures
  // are the same on every machine; the copy is made at 32 too, and may take
  // no more for it.
  const std::string kJobs = "4";
  const ScratchFolder scratch;
  // In memory where this may mount a file system: a tree this deep takes
  // minutes to remove from some disks.
  const std::string folder = scratch.path("deep");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Mount {
    const std::string& at;
    bool mounted;
    ~Mount() {
      if (mounted) {
        umount2(at.c_str(), MNT_DETACH);
      } else {
        removeChain(at + "/tree");
        removeChain(at + "/copy");
        removeChain(at + "/copy32");
      }
    }
  } inMemory{folder, mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=512m") == 0};
  const std::string tree = folder + "/tree";
  const std::vector<int> worlds = {0, kDepth / 3, 2 * kDepth / 3};
  makeChain(tree, kDepth, worlds);
  if (HasFatalFailure()) return;

  std::map<std::string, std::string> draft, final;
  std::string checked, checkedUp;
  std::string at = tree;
  for (int level = 0; level <= kDepth; ++level, at += "/d") {
    const std::string number = std::to_string(level);
    if (std::find(worlds.begin(), worlds.end(), level) != worlds.end()) {
      draft[number + "/a.wrl"] = draft[number + "/w.wrl"] = kDraftWorld;
      final[number + "/a.wrl"] = final[number + "/w.wrl"] = kFinalWorld;
      checked += at + "/a.wrl\n";
      checkedUp = at + "/w.wrl\n" + checkedUp;
    }
  }
  const std::string bottom = std::to_string(kDepth);
  draft[bottom + "/a.wrl"] = kDraftWorld;
  final[bottom + "/a.wrl"] = kFinalWorld;
  draft[bottom + "/notes.txt"] = final[bottom + "/notes.txt"] = "not a world\n";
  draft[bottom] = final[bottom] = "deepest";
  checked += at.substr(0, at.size() - 2) + "/a.wrl\n" + checkedUp;
  const int converted = 2 * static_cast<int>(worlds.size()) + 1;
  // A kilobyte or so a level; an emulator's memory is its own.
  const bool measured = !VRML_SANITIZED && std::string(VRML_EMULATOR).empty();
  const auto small = [&](const RunCost& cost) { return !measured || cost.peakKilobytes < 64 * 1024; };

  const std::string out = scratch.path("out"), err = scratch.path("err");
  const RunCost check = runCost({"--check", "-j", kJobs, tree}, out, err, kStack);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(readFile(err), "");
  EXPECT_TRUE(readFile(out) == checked) << "not the draft worlds, in the walk's order";
  EXPECT_TRUE(small(check)) << check.peakKilobytes << " KB";

  const RunCost copy = runCost({"-o", folder + "/copy", "-j", kJobs, tree}, out, err, kStack);
  EXPECT_EQ(copy.status, 0);
  EXPECT_EQ(readFile(err), std::to_string(converted) +
                               " converted, 1 copied, 0 already in the copy, 0 skipped, 0 failed\n");
  EXPECT_TRUE(filesOfChain(folder + "/copy") == final) << "the copy is not the tree, converted";
  EXPECT_TRUE(filesOfChain(tree) == draft) << "the originals changed";
  EXPECT_TRUE(small(copy)) << copy.peakKilobytes << " KB";
  // The copy's memory is the same whatever the number of workers: once each
  // one kept some 50 bytes a level more (at 30,000 levels, -j 4 took 37 MB,
  // -j 30 73 MB), in paths that the pool no longer needed.
  const auto copySmall = [&](const RunCost& cost) {
    return !measured || cost.peakKilobytes < 48 * 1024;
  };
  EXPECT_TRUE(copySmall(copy)) << copy.peakKilobytes << " KB at -j " << kJobs;
  const std::string manyJobs = "32";
  const RunCost manyCopy =
      runCost({"-o", folder + "/copy32", "-j", manyJobs, tree}, out, err, kStack);
  EXPECT_EQ(manyCopy.status, 0);
  EXPECT_EQ(readFile(err), std::to_string(converted) +
                               " converted, 1 copied, 0 already in the copy, 0 skipped, 0 failed\n");
  EXPECT_TRUE(filesOfChain(folder + "/copy32") == final) << "the copy is not the tree, converted";
  EXPECT_TRUE(copySmall(manyCopy)) << manyCopy.peakKilobytes << " KB at -j " << manyJobs;

  const RunCost inPlace = runCost({"-i", "-j", kJobs, tree}, out, err, kStack);
  EXPECT_EQ(inPlace.status, 0);
  EXPECT_EQ(readFile(err), std::to_string(converted) +
                               " converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n");
  EXPECT_TRUE(filesOfChain(tree) == final) << "not every world converted";
  EXPECT_TRUE(small(inPlace)) << inPlace.peakKilobytes << " KB";
  std::printf(
      "%d levels, -j 4: --check %ld KB %.2f s, -o %ld KB %.2f s, -i %ld KB %.2f s; -o -j 32 %ld KB %.2f s\n",
      kDepth, check.peakKilobytes, check.seconds, copy.peakKilobytes, copy.seconds,
      inPlace.peakKilobytes, inPlace.seconds, manyCopy.peakKilobytes, manyCopy.seconds);
}

// A bundle's members are read as a stream: a member of 200 MB in a zip of
// 0.4 MB (a bomb), converted and copied, and a tar.gz of 100,000 members,
// listed and copied, each in a few tens of megabytes.
TEST(Memory, BundlesInLittleMemory) {
  if (!VRML_READS_BUNDLES) GTEST_SKIP() << "built without libarchive: no bundles read";
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
  // Fewer members under the sanitizers, whose quarantine keeps what each
  // member's strings freed for a while, however little is live.
  constexpr int kMembers = VRML_SANITIZED ? 20000 : 100000;
  const ScratchFolder scratch;
  writeFile(scratch.path("make.py"),
            "import io, tarfile, zipfile\n"
            "with zipfile.ZipFile('bomb.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:\n"
            "    with z.open('big.wrl', 'w') as f:\n"
            "        f.write(b'#VRML Draft #2 V2.0 utf8\\n')\n"
            "        block = b' keys' * 65536\n"
            "        for _ in range(800): f.write(block)\n"
            "with tarfile.open('many.tar.gz', 'w:gz', compresslevel=1) as t:\n"
            "    for i in range(" + std::to_string(kMembers) + "):\n"
            "        info = tarfile.TarInfo('d%03d/w%06d.wrl' % (i // 1000, i))\n"
            "        t.addfile(info)\n");
  ASSERT_EQ(std::system(("cd '" + scratch.folder + "' && python3 make.py").c_str()), 0);
  const long kBound = (VRML_SANITIZED ? 160 : 48) * 1024;
  const std::string errors = scratch.path("err");
  struct Case {
    std::vector<std::string> arguments;
    int status;
  } const cases[] = {
      {{"-q", "-o", scratch.path("out"), scratch.path("bomb.zip")}, 0},
      {{"--check", scratch.path("many.tar.gz")}, 0},
      {{"-q", "-o", scratch.path("out"), scratch.path("many.tar.gz")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    const RunCost cost = runCost(c.arguments, scratch.path("listed"), errors);
    EXPECT_EQ(cost.status, c.status) << readFile(errors);
    EXPECT_LT(cost.peakKilobytes, kBound);
  }
  // " keys" became " key" in every place, the header final.
  struct stat converted {};
  ASSERT_EQ(stat(scratch.path("out/bomb/big.wrl").c_str(), &converted), 0);
  EXPECT_EQ(converted.st_size, 16 + 800L * 65536 * 4);
  EXPECT_EQ(listFolder(scratch.path("out/many")).size(), static_cast<size_t>(kMembers / 1000));
}

}  // namespace
