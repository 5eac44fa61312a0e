// Whole-program cases for many files in one run: --in-place, --check and
// --diff over a scratch archive that holds every kind of file the search
// meets, a failure in the middle of a run, signals, and the progress line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/gzip_bytes.h"
#include "tests/run_program.h"

namespace {

const std::string kDraft = "#VRML Draft #2 V2.0 utf8\n";
const std::string kFinal = "#VRML V2.0 utf8\n";
const std::string kDraftWorld = kDraft + "Switch { whichChild 0 choices [ ] }\n";
const std::string kFinalWorld = kFinal + "Switch { whichChoice 0 choice [ ] }\n";

// The name ("" if none) and time in the header of a gzip stream.
std::string gzipHeaderOf(const std::string& packed) {
  z_stream stream{};
  inflateInit2(&stream, 15 + 16);
  gz_header header{};
  Bytef name[256] = {};
  header.name = name;
  header.name_max = sizeof name - 1;
  inflateGetHeader(&stream, &header);
  std::string text(packed.size() * 4 + 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(text.data());
  stream.avail_out = static_cast<uInt>(text.size());
  inflate(&stream, Z_NO_FLUSH);
  inflateEnd(&stream);
  return std::string(header.name == Z_NULL ? "" : reinterpret_cast<char*>(name)) + " at " +
         std::to_string(header.time);
}

// A damaged stream: a compressed draft world cut in its middle, well after
// its first line.
std::string cutGzip() {
  std::string text = kDraftWorld;
  uint32_t noise = 1;
  while (text.size() < 20000) {
    noise = noise * 1103515245 + 12345;
    text += "Shape { " + std::to_string(noise) + " }\n";
  }
  const std::string packed = gzipBytes(text);
  return packed.substr(0, packed.size() / 2);
}

// An archive as users have them, laid out in `root`: drafts plain and
// compressed under every name the search takes, in any case; final worlds,
// VRML 1.0, junk and an empty file; a file with another name; links to a
// world and a folder outside the tree; a damaged stream. Beside the tree, a
// draft world with another name and a text, both to be named.
void buildArchive(const std::string& root) {
  for (const char* folder : {"", "/tree", "/tree/sub", "/tree/sub/deep", "/outdir"}) {
    mkdir((root + folder).c_str(), 0755);
  }
  writeFile(root + "/tree/a.wrl", kDraftWorld);
  writeFile(root + "/tree/b.WRL", kFinal + "keys\n");
  writeFile(root + "/tree/c.wrl", "#VRML V1.0 ascii\nkeys\n");
  writeFile(root + "/tree/d.vrml", kDraft + "Color { rgb [ 1 0 0 ] }");
  writeFile(root + "/tree/e.wrl", std::string("\0\1junk keys\n", 11));
  writeFile(root + "/tree/empty.wrl", "");
  writeFile(root + "/tree/notes.txt", kDraftWorld);
  writeFile(root + "/tree/sub/deep/i.wrl", kDraftWorld);
  writeFile(root + "/tree/sub/f.wrz", gzipBytes(kDraftWorld, Z_DEFAULT_COMPRESSION, "f.wrl", 1000000000));
  writeFile(root + "/tree/sub/g.Wrl.Gz", gzipBytes(kDraft + "keys\n"));
  writeFile(root + "/tree/sub/h.wrl.gz", cutGzip());
  writeFile(root + "/outside.wrl", kDraftWorld);
  writeFile(root + "/outdir/j.wrl", kDraftWorld);
  if (symlink("../../outside.wrl", (root + "/tree/sub/link.wrl").c_str()) != 0 ||
      symlink("../../outdir", (root + "/tree/sub/linkdir.wrl").c_str()) != 0) {
    throw std::runtime_error("cannot make links");
  }
  writeFile(root + "/named.txt", kDraftWorld);
  writeFile(root + "/plain.txt", "hello\n");
}

class ArchiveTest : public testing::Test, protected ScratchFolder {
 protected:
  // Runs the converter in `root` with `arguments`.
  ProgramResult runIn(const std::string& root, const std::vector<std::string>& arguments) {
    ProgramOptions options;
    options.workingDirectory = root;
    return runConverter(arguments, options);
  }
};

const std::string kReport =
    "Replaced 4 occurrences of whichChild with whichChoice\n"
    "Replaced 4 occurrences of choices with choice\n"
    "Replaced 1 occurrence of keys with key\n"
    "Replaced 1 occurrence of rgb with color\n";

// Paths as the walk finds them: depth first, names in byte order; with
// -v, each file left or skipped and why. A named file that is no world is
// left, as a found one is.
const std::string kInPlaceMessages =
    "Converted tree/a.wrl\n"
    "Left tree/b.WRL: already final\n"
    "Left tree/c.wrl: a VRML 1.0 world\n"
    "Converted tree/d.vrml\n"
    "Left tree/e.wrl: not VRML\n"
    "Left tree/empty.wrl: not VRML\n"
    "Converted tree/sub/deep/i.wrl\n"
    "Converted tree/sub/f.wrz\n"
    "Converted tree/sub/g.Wrl.Gz\n"
    "vrml-finalize: tree/sub/h.wrl.gz: damaged or cut gzip stream\n"
    "Skipped tree/sub/link.wrl: a symbolic link\n"
    "Skipped tree/sub/linkdir.wrl: a symbolic link\n"
    "Converted named.txt\n"
    "Left plain.txt: not VRML\n";

TEST_F(ArchiveTest, InPlaceConvertsDraftsAndLeavesEverythingElse) {
  const std::string root = path("archive");
  buildArchive(root);
  Snapshot expected = snapshotOf(root);
  const ProgramResult result = runIn(root, {"-i", "tree", "-v", "named.txt", "plain.txt"});
  EXPECT_EQ(result.err, kInPlaceMessages + kReport +
                            "6 converted, 1 already final, 4 not draft worlds, 2 skipped, 1 failed\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 2);

  Snapshot after = snapshotOf(root);
  // Compressed worlds stay compressed, under the name and time they had.
  for (const char* packed : {"tree/sub/f.wrz", "tree/sub/g.Wrl.Gz"}) {
    SCOPED_TRACE(packed);
    EXPECT_EQ(gzipHeaderOf(after[packed]), gzipHeaderOf(expected[packed]));
    after[packed] = gunzipBytes(after[packed]);
  }
  expected["tree/sub/f.wrz"] = kFinalWorld;
  expected["tree/sub/g.Wrl.Gz"] = kFinal + "key\n";
  for (const char* plain : {"tree/a.wrl", "tree/sub/deep/i.wrl", "named.txt"}) {
    expected[plain] = kFinalWorld;
  }
  expected["tree/d.vrml"] = kFinal + "Color { color [ 1 0 0 ] }";
  // Nothing else changed, and nothing was left behind.
  EXPECT_EQ(after, expected);
}

TEST_F(ArchiveTest, MessagesComeInTheOrderFoundWhateverTheJobs) {
  std::vector<std::string> errs;
  for (const char* jobs : {"1", "3", "16"}) {
    const std::string root = path(std::string("jobs") + jobs);
    buildArchive(root);
    const ProgramResult result = runIn(root, {"-vij", jobs, "tree", "named.txt", "plain.txt"});
    EXPECT_EQ(result.status, 2);
    errs.push_back(result.err);
  }
  EXPECT_EQ(errs[0], errs[1]);
  EXPECT_EQ(errs[0], errs[2]);
  EXPECT_EQ(errs[0].substr(0, kInPlaceMessages.size()), kInPlaceMessages);
}

TEST_F(ArchiveTest, SecondRunChangesNothing) {
  const std::string root = path("archive");
  buildArchive(root);
  ASSERT_EQ(runIn(root, {"--in-place", "tree", "named.txt"}).status, 2);
  // The damaged stream is the one file left, and --check fails on it as
  // --in-place does: it reads a compressed world to its end.
  const ProgramResult damaged = runIn(root, {"--check", "tree"});
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err, "vrml-finalize: tree/sub/h.wrl.gz: damaged or cut gzip stream\n");
  EXPECT_EQ(damaged.status, 2);
  unlink((root + "/tree/sub/h.wrl.gz").c_str());
  const Snapshot converted = snapshotOf(root);
  const ProgramResult again = runIn(root, {"--in-place", "tree", "named.txt"});
  EXPECT_EQ(again.err, "0 converted, 7 already final, 3 not draft worlds, 2 skipped, 0 failed\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(snapshotOf(root), converted);
  const ProgramResult check = runIn(root, {"--check", "tree", "named.txt"});
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.status, 0);
}

TEST_F(ArchiveTest, CheckListsWhatInPlaceWouldConvert) {
  const std::string root = path("archive");
  buildArchive(root);
  const Snapshot before = snapshotOf(root);
  const std::string drafts =
      "tree/a.wrl\ntree/d.vrml\ntree/sub/deep/i.wrl\ntree/sub/f.wrz\ntree/sub/g.Wrl.Gz\n";
  const std::string damaged = "vrml-finalize: tree/sub/h.wrl.gz: damaged or cut gzip stream\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string input, out, err;
    int status;
  } cases[] = {
      {{"--check", "tree", "named.txt"}, "", drafts + "named.txt\n", damaged, 2},
      {{"tree/b.WRL", "--check", "tree/sub/deep/../deep"}, "", "tree/sub/deep/../deep/i.wrl\n", "", 1},
      // Named files that are no draft world are left, as found ones are.
      {{"--check", "tree/b.WRL", "tree/c.wrl", "-"}, kFinal, "", "", 0},
      {{"--check", "-", "missing.wrl"}, kDraft, "-\n",
       "vrml-finalize: missing.wrl: No such file or directory\n", 2},
      {{"--check", "outdir"}, "", "outdir/j.wrl\n", "", 1},
      {{"--check", "tree/notes.txt", "tree/e.wrl"}, "", "tree/notes.txt\n", "", 1},
      // Named twice, or named and found: listed once, where first met.
      {{"--check", "tree/sub/deep", "tree/sub/deep/i.wrl", "tree/sub/deep/"}, "",
       "tree/sub/deep/i.wrl\n", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    ProgramOptions options;
    options.workingDirectory = root;
    options.input = c.input;
    const ProgramResult result = runConverter(c.arguments, options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
  }
  EXPECT_EQ(snapshotOf(root), before);
}

// Files named one by one, as `find ... -print0 | xargs -0` names them, get
// the verdicts a search gives them: whatever is no draft world is left and
// counted, never a failure; only a path that cannot be read fails.
TEST_F(ArchiveTest, NamedFilesGetTheVerdictsOfFoundOnes) {
  const std::vector<std::string> named = {"tree/a.wrl", "tree/b.WRL", "tree/c.wrl", "tree/e.wrl",
                                          "tree/empty.wrl", "tree/bom.wrl", "tree/fifo.wrl",
                                          "plain.txt"};
  const std::string left =
      "Left tree/b.WRL: already final\n"
      "Left tree/c.wrl: a VRML 1.0 world\n"
      "Left tree/e.wrl: not VRML\n"
      "Left tree/empty.wrl: not VRML\n";
  const std::string leftAfter =
      "Skipped tree/fifo.wrl: a special file\n"
      "Left plain.txt: not VRML\n";
  struct Case {
    std::vector<std::string> form;
    std::string err;  // with -v where the form takes it
    int status;
  } cases[] = {
      {{"--in-place", "-v"},
       "Converted tree/a.wrl\n" + left + "Converted tree/bom.wrl\n" + leftAfter +
           "Replaced 2 occurrences of whichChild with whichChoice\n"
           "Replaced 2 occurrences of choices with choice\n"
           "2 converted, 1 already final, 4 not draft worlds, 1 skipped, 0 failed\n",
       0},
      {{"--check"}, "", 1},
      {{"--diff", "-v"},
       left + leftAfter + "Replaced 2 occurrences of whichChild with whichChoice\n"
                          "Replaced 2 occurrences of choices with choice\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form[0]);
    const std::string root = path("archive" + c.form[0]);
    buildArchive(root);
    writeFile(root + "/tree/bom.wrl", "\xEF\xBB\xBF" + kDraftWorld);
    ASSERT_EQ(mkfifo((root + "/tree/fifo.wrl").c_str(), 0644), 0);
    const Snapshot before = snapshotOf(root);
    std::vector<std::string> arguments = c.form;
    arguments.insert(arguments.end(), named.begin(), named.end());
    const ProgramResult result = runIn(root, arguments);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    if (c.form[0] == "--check") {
      EXPECT_EQ(result.out, "tree/a.wrl\ntree/bom.wrl\n");
    }
    if (c.form[0] == "--diff") {
      EXPECT_EQ(result.out.rfind("--- tree/a.wrl\t", 0), 0u);
    }
    // Only the draft world changed.
    Snapshot expected = before;
    if (c.form[0] == "--in-place") {
      expected["tree/a.wrl"] = kFinalWorld;
      // The mark stays where it was, before the new header.
      expected["tree/bom.wrl"] = "\xEF\xBB\xBF" + kFinalWorld;
    }
    EXPECT_EQ(snapshotOf(root), expected);
    // A path that is not there fails, in every form, and the rest goes on.
    arguments.push_back("missing.wrl");
    const ProgramResult missing = runIn(root, arguments);
    EXPECT_NE(missing.err.find("vrml-finalize: missing.wrl: No such file or directory\n"),
              std::string::npos);
    EXPECT_EQ(missing.status, 2);
  }
}

// Editors on Windows save UTF-8 with a byte-order mark first. Behind one, a
// draft world is still a draft to every many-file form: listed by --check,
// converted by --in-place and -o with the mark kept where it was and only
// the header after it rewritten, compressed or not; and a mark before
// another first line does not change that line's verdict.
TEST_F(ArchiveTest, DraftBehindAByteOrderMarkIsADraft) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string root = path("marks");
  mkdir(root.c_str(), 0755);
  mkdir((root + "/tree").c_str(), 0755);
  writeFile(root + "/tree/m.wrl", mark + kDraftWorld);
  writeFile(root + "/tree/m.wrz", gzipBytes(mark + kDraftWorld));
  writeFile(root + "/tree/v1.wrl", mark + "#VRML V1.0 ascii\nkeys\n");
  const Snapshot before = snapshotOf(root);

  const ProgramResult check = runIn(root, {"--check", "tree"});
  EXPECT_EQ(check.out, "tree/m.wrl\ntree/m.wrz\n");
  EXPECT_EQ(check.status, 1);

  const ProgramResult diff = runIn(root, {"--diff", "tree/m.wrl"});
  EXPECT_NE(diff.out.find("\n-" + mark + kDraft), std::string::npos) << diff.out;
  EXPECT_NE(diff.out.find("\n+" + mark + kFinal), std::string::npos) << diff.out;
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(snapshotOf(root), before);

  const ProgramResult copy = runIn(root, {"-v", "-o", "out", "tree"});
  EXPECT_EQ(copy.status, 0) << copy.err;
  const ProgramResult inPlace = runIn(root, {"-v", "-i", "tree"});
  EXPECT_EQ(inPlace.status, 0) << inPlace.err;
  EXPECT_NE(inPlace.err.find("Left tree/v1.wrl: a VRML 1.0 world\n"), std::string::npos)
      << inPlace.err;
  EXPECT_NE(inPlace.err.find("2 converted, 0 already final, 1 not a draft world"),
            std::string::npos) << inPlace.err;
  for (const char* folder : {"/tree", "/out"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(readFile(root + folder + "/m.wrl"), mark + kFinalWorld);
    EXPECT_EQ(gunzipBytes(readFile(root + folder + "/m.wrz")), mark + kFinalWorld);
    EXPECT_EQ(readFile(root + folder + "/v1.wrl"), before.at("tree/v1.wrl"));
  }
}

// A symbolic link named on the command line, as find and xargs name every
// match, is passed over as the search passes over one, in every many-file
// form, whatever it leads to: nothing outside the tree is read or changed.
// A shortcut to a folder is searched when named with a slash at its end.
TEST_F(ArchiveTest, NamedLinksAreSkippedAsFoundOnesAre) {
  struct Case {
    std::string name;
    std::vector<std::string> form;
    std::string err;
    int status;
  } cases[] = {
      {"in-place", {"-v", "-i"},
       "Converted tree/a.wrl\n"
       "Skipped tree/sub/link.wrl: a symbolic link\n"
       "Skipped tree/sub/linkdir.wrl: a symbolic link\n"
       "Converted tree/sub/linkdir.wrl/j.wrl\n",
       0},
      {"check", {"--check"}, "", 1},
      {"copy", {"-v", "-o", "copy"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = path("links-" + c.name);
    buildArchive(root);
    const std::string outside = readFile(root + "/outside.wrl");
    std::vector<std::string> arguments = c.form;
    for (const char* named :
         {"tree/a.wrl", "tree/sub/link.wrl", "tree/sub/linkdir.wrl", "tree/sub/linkdir.wrl/"}) {
      arguments.push_back(named);
    }
    const ProgramResult result = runIn(root, arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    // The world the link leads to is neither converted nor copied.
    EXPECT_EQ(readFile(root + "/outside.wrl"), outside);
    if (c.name == "check") {
      EXPECT_EQ(result.out, "tree/a.wrl\ntree/sub/linkdir.wrl/j.wrl\n");
    }
    if (c.name == "copy") {
      EXPECT_NE(result.err.find("Skipped tree/sub/link.wrl: a symbolic link\n"), std::string::npos)
          << result.err;
      const Snapshot copy = snapshotOf(root + "/copy");
      for (const auto& [name, content] : copy) {
        EXPECT_EQ(name.find("link.wrl"), std::string::npos) << name;
      }
    }
  }
}

// What --diff shows, applied by patch, is what --in-place writes to plain
// worlds, whatever their names; compressed worlds are shown in a form patch
// passes over. No prompt, no .rej or .orig file, exit status 0.
// Files with several names far apart, among many others: each further
// name is worked on once everything before it is finished, so that it gets
// its first name's verdict (converted, and one file with it; or left, for
// the same reason) and the messages come in the order found, whatever the
// jobs, with --in-place and -o alike.
TEST_F(ArchiveTest, HardLinkedNamesStayOneFileWhateverTheJobs) {
  const struct {
    const char* name;
    std::string text;
    std::string after;  // "": as it was
  } linked[] = {
      {"x.wrl", kDraftWorld, kFinalWorld},
      {"y.wrl", kFinalWorld, ""},
      {"z.wrl", "not a world\n", ""},
      {"w.wrl", kDraft + "keys\n", kFinal + "key\n"},
  };
  const std::vector<std::string> folders = {"a", "m/n", "z"};
  const auto inode = [](const std::string& name) {
    struct stat status {};
    return stat(name.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  for (const char* form : {"-i", "-o"}) {
    std::vector<std::string> errs;
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string(form) + " -j " + jobs);
      const std::string root = path(std::string("links") + form + jobs);
      for (const std::string folder : {"", "/tree", "/tree/a", "/tree/m", "/tree/m/n", "/tree/z"}) {
        ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0) << folder;
      }
      for (int number = 0; number < 40; ++number) {
        writeFile(root + "/tree/" + folders[number % 3] + "/" + std::to_string(number) + ".wrl",
                  kDraftWorld);
      }
      for (const auto& file : linked) {
        writeFile(root + "/tree/a/" + file.name, file.text);
        for (const char* other : {"/tree/m/n/", "/tree/z/"}) {
          ASSERT_EQ(link((root + "/tree/a/" + file.name).c_str(), (root + other + file.name).c_str()), 0);
        }
      }
      std::vector<std::string> arguments = {"-v", "-j", jobs, form};
      if (std::string(form) == "-o") arguments.push_back("out");
      arguments.push_back("tree");
      const ProgramResult result = runIn(root, arguments);
      EXPECT_EQ(result.status, 0) << result.err;
      errs.push_back(result.err);
      const std::string where = root + (std::string(form) == "-o" ? "/out/" : "/tree/");
      for (const auto& file : linked) {
        SCOPED_TRACE(file.name);
        const std::string first = where + "a/" + file.name;
        EXPECT_EQ(readFile(first), file.after.empty() ? file.text : file.after);
        for (const char* other : {"m/n/", "z/"}) {
          EXPECT_EQ(inode(where + other + file.name), inode(first)) << other;
          if (!file.after.empty()) {
            EXPECT_NE(errs.back().find(std::string("Converted tree/") + other + file.name),
                      std::string::npos);
          }
        }
      }
    }
    EXPECT_EQ(errs[0], errs[1]);
  }
}

// The manual's two ways to apply a diff: patch, and git apply (which
// otherwise takes one level off every name).
TEST_F(ArchiveTest, DiffAppliedWithPatchGivesTheInPlaceTree) {
  if (std::system("command -v patch >/dev/null 2>&1") != 0) GTEST_SKIP() << "no patch";
  const bool haveGit = std::system("command -v git >/dev/null 2>&1") == 0;
  const std::string patched = path("patched"), converted = path("converted");
  const std::string gitApplied = path("git-applied");
  const char* packedWorlds[] = {"tree/sub/f.wrz", "tree/sub/g.Wrl.Gz"};
  for (const std::string& root : {patched, converted, gitApplied}) {
    buildArchive(root);
    // A damaged stream is a failure, which --diff reports and patch never sees.
    unlink((root + "/tree/sub/h.wrl.gz").c_str());
    // Lines far enough apart for two hunks, and a last line without a line feed.
    std::string many = kDraft;
    for (int line = 0; line < 40; ++line) many += line % 17 == 3 ? "keys\n" : "Shape { }\n";
    writeFile(root + "/tree/many.wrl", many + "rgb");
    writeFile(root + "/tree/my world.wrl", kDraftWorld);
    writeFile(root + "/tree/say \"hi\" \\ \t.wrl", kDraft + "keys\r\nrgb\r\n");
    // A change longer than the diff keeps in memory, shown in parts.
    std::string longChange = kDraft;
    while (longChange.size() < 200000) longChange += "PositionInterpolator { keys [ 0 1 ] }\n";
    writeFile(root + "/tree/sub/long.wrl", longChange);
  }
  const Snapshot before = snapshotOf(patched);
  const ProgramResult diff = runIn(patched, {"--diff", "tree", "named.txt"});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.err, "");
  EXPECT_EQ(snapshotOf(patched), before);
  EXPECT_NE(diff.out.find("\n+++ tree/many.wrl\t"), std::string::npos);
  EXPECT_NE(diff.out.find("\n@@ -1,8 +1,8 @@\n"), std::string::npos);
  EXPECT_NE(diff.out.find("\n--- \"tree/my world.wrl\"\t"), std::string::npos);
  EXPECT_NE(diff.out.find("# Not for patch: tree/sub/f.wrz: it is compressed; convert it with "
                          "vrml-finalize --in-place\n# --- tree/sub/f.wrz\t"),
            std::string::npos);
  // In the order found, whatever the jobs, diffs held in memory or not.
  for (const char* jobs : {"1", "4"}) {
    EXPECT_EQ(runIn(patched, {"--diff", "-j", jobs, "tree", "named.txt"}).out, diff.out) << jobs;
  }
  writeFile(path("diff.patch"), diff.out);
  const std::string apply = "cd '" + patched + "' && patch -p0 --batch < '" + path("diff.patch") +
                            "' > '" + path("patch.out") + "' 2>&1";
  ASSERT_EQ(std::system(apply.c_str()), 0) << readFile(path("patch.out"));
  EXPECT_EQ(runIn(converted, {"-i", "tree", "named.txt"}).status, 0);
  Snapshot expected = snapshotOf(converted);
  for (const char* packed : packedWorlds) expected[packed] = before.at(packed);
  EXPECT_EQ(snapshotOf(patched), expected);  // no .rej, no .orig, the rest as converted
  if (haveGit) {
    const std::string gitApply = "cd '" + gitApplied + "' && git apply -p0 '" +
                                 path("diff.patch") + "' > '" + path("git.out") + "' 2>&1";
    EXPECT_EQ(std::system(gitApply.c_str()), 0) << readFile(path("git.out"));
    EXPECT_EQ(snapshotOf(gitApplied), expected);
  }
  // Nothing left to show.
  const ProgramResult none = runIn(converted, {"--diff", "tree", "named.txt"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 0);
}

// A name cannot steer patch: a world whose name holds a whole diff of
// .bashrc is named quoted, as diff quotes it, and patch changes that world
// alone. --check shows it escaped, as every list and message does.
TEST_F(ArchiveTest, NameCannotSteerPatch) {
  if (std::system("command -v patch >/dev/null 2>&1") != 0) GTEST_SKIP() << "no patch";
  const std::string root = path("work");
  const std::string name = "a\n--- .bashrc\n+++ .bashrc\n@@ -0,0 +1 @@\n+echo INJECTED\n\nz.wrl";
  const std::string quoted =
      "\"archive/a\\n--- .bashrc\\n+++ .bashrc\\n@@ -0,0 +1 @@\\n+echo INJECTED\\n\\nz.wrl\"";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/archive").c_str(), 0755);
  writeFile(root + "/.bashrc", "# mine\n");
  writeFile(root + "/archive/" + name, kDraftWorld);
  const ProgramResult check = runIn(root, {"--check", "archive"});
  EXPECT_EQ(check.out,
            "'archive/a'$'\\n''--- .bashrc'$'\\n''+++ .bashrc'$'\\n''@@ -0,0 +1 @@'$'\\n''+echo "
            "INJECTED'$'\\n\\n''z.wrl'\n");
  EXPECT_EQ(check.status, 1);
  const ProgramResult diff = runIn(root, {"--diff", "archive"});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.out.rfind("--- " + quoted + "\t", 0), 0u) << diff.out;
  writeFile(root + "/up.patch", diff.out);
  const std::string apply =
      "cd '" + root + "' && patch -p0 < up.patch > '" + path("patch.out") + "' 2>&1";
  EXPECT_EQ(std::system(apply.c_str()), 0) << readFile(path("patch.out"));
  EXPECT_EQ(readFile(root + "/.bashrc"), "# mine\n");
  EXPECT_EQ(readFile(root + "/archive/" + name), kFinalWorld);
}

// A diff too long for memory needs the temporary folder: without one, that
// file fails with the reason and the others' diffs still come, in order.
TEST_F(ArchiveTest, DiffWithoutATemporaryFolderFailsThatFileAlone) {
  const std::string root = path("archive");
  mkdir(root.c_str(), 0755);
  std::string big = kDraft;
  while (big.size() < 300000) big += "Shape { keys [ 0 1 ] }\n";
  writeFile(root + "/a.wrl", big);
  writeFile(root + "/b.wrl", kDraft + "keys\n");
  ProgramOptions options;
  options.workingDirectory = root;
  options.tmpdir = root + "/none";
  const ProgramResult result = runConverter({"--diff", "a.wrl", "b.wrl"}, options);
  EXPECT_EQ(result.err, "vrml-finalize: a.wrl: cannot keep its diff: No such file or directory\n");
  EXPECT_EQ(result.out.rfind("--- b.wrl\t", 0), 0u) << result.out.substr(0, 200);
  EXPECT_EQ(result.status, 2);
}

TEST_F(ArchiveTest, DiffOfStandardInput) {
  ProgramOptions options;
  options.input = kDraftWorld;
  ProgramResult result = runConverter({"--diff", "-v"}, options);
  EXPECT_EQ(result.err,
            "Replaced 1 occurrence of whichChild with whichChoice\n"
            "Replaced 1 occurrence of choices with choice\n");
  // Labelled "-" and a time, as diff -u labels standard input.
  EXPECT_EQ(result.out.rfind("--- -\t", 0), 0u) << result.out;
  ASSERT_NE(result.out.find("\n+++ -\t"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(result.out.find("\n@@ ") + 1),
            "@@ -1,2 +1,2 @@\n-" + kDraftWorld.substr(0, kDraft.size()) +
                "-Switch { whichChild 0 choices [ ] }\n+" + kFinalWorld.substr(0, kFinal.size()) +
                "+Switch { whichChoice 0 choice [ ] }\n");
  EXPECT_EQ(result.status, 1);
  options.input = kFinal + "keys\n";
  result = runConverter({"--diff", "-"}, options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// A file that cannot be written is named with the system's reason and left
// as it was, and the run goes on.
TEST_F(ArchiveTest, FailedWriteLeavesTheFileAndTheRunGoesOn) {
  std::string big = kDraft;
  while (big.size() < 8000) big += "Shape { keys [ 0 1 ] }\n";
  writeFile(path("a.wrl"), kDraftWorld);
  writeFile(path("big.wrl"), big);
  writeFile(path("c.wrl"), kDraftWorld);
  ProgramOptions small;
  small.workingDirectory = folder;
  small.fileSizeLimit = 4000;
  const ProgramResult result = runConverter({"-i", "."}, small);
  EXPECT_EQ(result.err,
            "vrml-finalize: ./big.wrl: " + std::string(strerror(EFBIG)) + "\n"
            "2 converted, 0 already final, 0 not draft worlds, 0 skipped, 1 failed\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(readFile(path("big.wrl")), big);
  EXPECT_EQ(readFile(path("c.wrl")), kFinalWorld);
  EXPECT_EQ(listFolder(folder), (std::vector<std::string>{"a.wrl", "big.wrl", "c.wrl"}));
}

// Names that a terminal would obey, or that are no UTF-8, are shown escaped
// in every message, never raw.
TEST_F(ArchiveTest, NamesInMessagesAreEscaped) {
  mkdir(path("tree").c_str(), 0755);
  writeFile(path("tree/a\nb.wrl"), kDraftWorld);
  writeFile(path("tree/clear\x1b[2J.wrl"), "#VRML V1.0 ascii\n");
  writeFile(path("tree/caf\xE9.wrl.gz"), cutGzip());
  ProgramOptions here;
  here.workingDirectory = folder;
  const ProgramResult result =
      runConverter({"-v", "-i", "tree", "tree/clear\x1b[2J.wrl"}, here);
  EXPECT_EQ(result.err,
            "Converted 'tree/a'$'\\n''b.wrl'\n"
            "vrml-finalize: 'tree/caf'$'\\351''.wrl.gz': damaged or cut gzip stream\n"
            // The named file, met in its folder, is taken where it is named.
            "Skipped 'tree/clear'$'\\033''[2J.wrl': named on the command line too\n"
            "Left 'tree/clear'$'\\033''[2J.wrl': a VRML 1.0 world\n"
            "Replaced 1 occurrence of whichChild with whichChoice\n"
            "Replaced 1 occurrence of choices with choice\n"
            "1 converted, 0 already final, 1 not a draft world, 1 skipped, 1 failed\n");
  EXPECT_EQ(result.status, 2);
}

// Lists and messages show a name as it is where the user's locale prints
// it, and the shell-escape way otherwise: UTF-8 as UTF-8 in a UTF-8
// locale, escaped in the C locale, as ls does; a line feed always escaped.
// -0 gives the bytes as they are.
TEST_F(ArchiveTest, NamesShownAsTheLocalePrintsThem) {
  if (std::system("locale -a 2>/dev/null | grep -qix 'C.utf-\\?8'") != 0) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
  const std::string unicode = "\xC3\xBCn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 w\xC3\xB6rld.wrl";  // ünïcødé wörld
  const std::string newline = "'odd/new'$'\\n''line.wrl'";
  const struct {
    const char* locale;
    std::string unicodeShown;
  } locales[] = {
      {"C.UTF-8", "odd/" + unicode},
      {"C", "'odd/'$'\\303\\274''n'$'\\303\\257''c'$'\\303\\270''d'$'\\303\\251'' w'$'\\303\\266''rld.wrl'"},
  };
  for (const auto& l : locales) {
    SCOPED_TRACE(l.locale);
    const std::string root = path(std::string("names-") + l.locale);
    mkdir(root.c_str(), 0755);
    mkdir((root + "/odd").c_str(), 0755);
    writeFile(root + "/odd/" + unicode, kDraftWorld);
    writeFile(root + "/odd/new\nline.wrl", kDraftWorld);
    ProgramOptions options;
    options.workingDirectory = root;
    options.locale = l.locale;
    // In byte order: "new..." before the bytes from 0x80 up.
    ProgramResult result = runConverter({"--check", "odd"}, options);
    EXPECT_EQ(result.out, newline + "\n" + l.unicodeShown + "\n");
    result = runConverter({"--check", "-0", "odd"}, options);
    EXPECT_EQ(result.out, "odd/new\nline.wrl" + std::string(1, '\0') + "odd/" + unicode + '\0');
    // The first form's messages too.
    result = runConverter({"odd/missing " + unicode}, options);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "Cannot open file " + (l.unicodeShown == "odd/" + unicode
                                         ? "odd/missing " + unicode
                                         : "'odd/missing '$'\\303\\274''n'$'\\303\\257''c'$'\\303\\270''d'$'\\303\\251'' w'$'\\303\\266''rld.wrl'") +
                  " for reading\n");
    result = runConverter({"-v", "-i", "odd"}, options);
    EXPECT_EQ(result.err.substr(0, result.err.find("Replaced")),
              "Converted " + newline + "\nConverted " + l.unicodeShown + "\n");
  }
}

// Control bytes in a path of the first form, or in an option, reach the
// terminal escaped, never raw.
TEST_F(ArchiveTest, ControlBytesInTheFirstFormAndOptionsAreEscaped) {
  ProgramOptions here;
  here.workingDirectory = folder;
  ProgramResult result = runConverter({"gone\x1b]0;owned\a.wrl"}, here);
  EXPECT_EQ(result.err, "Cannot open file 'gone'$'\\033'']0;owned'$'\\a''.wrl' for reading\n");
  EXPECT_EQ(result.status, 255);
  writeFile(path("in.wrl"), kDraftWorld);
  mkdir(path("out\x1b[2J").c_str(), 0755);
  result = runConverter({"in.wrl", "out\x1b[2J/none/x.wrl"}, here);
  EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
            "Cannot open file 'out'$'\\033''[2J/none/x.wrl' for writing\n");
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
  result = runConverter({"-i", "--\x1b]0;owned\a", "."}, here);
  EXPECT_EQ(result.err,
            "vrml-finalize: unknown option '--'$'\\033'']0;owned'$'\\a'; try 'vrml-finalize --help'\n");
  EXPECT_EQ(result.status, 2);
}

// Bytes the process has written so far, from /proc; -1 once it is gone.
long long bytesWritten(pid_t process) {
  std::ifstream io("/proc/" + std::to_string(process) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

// Ctrl-C, SIGTERM or SIGHUP at points spread over a run of three thousand
// files: each file holds its old text or its new one, nothing else is left
// in any folder, and the process ends by the signal.
TEST_F(ArchiveTest, SignalLeavesEveryFileOldOrNew) {
  constexpr int kFolders = 30, kFilesPerFolder = 100;
  std::string oldText = kDraft, newText = kFinal;
  for (int line = 0; line < 10; ++line) {
    oldText += "DEF S Switch { whichChild 0 choices [ Shape { } ] }\n";
    newText += "DEF S Switch { whichChoice 0 choice [ Shape { } ] }\n";
  }
  std::vector<std::string> names;
  for (int file = 0; file < kFilesPerFolder; ++file) names.push_back(std::to_string(1000 + file) + ".wrl");
  // In memory where the machine has a memory file system: the case is about
  // signals, and thousands of renames over a busy shared disk take tens of
  // seconds where they take one here.
  std::string tree = path("tree");
  char inMemory[] = "/dev/shm/vrml-test.XXXXXX";
  const bool memory = access("/dev/shm", W_OK) == 0 && mkdtemp(inMemory) != nullptr;
  if (memory) tree = inMemory;
  struct Remove {
    std::string folder;
    ~Remove() {
      if (!folder.empty()) removeFolder(folder);
    }
  } remove{memory ? tree : ""};
  mkdir(tree.c_str(), 0755);
  for (int folderNumber = 0; folderNumber < kFolders; ++folderNumber) {
    const std::string sub = tree + "/" + std::to_string(folderNumber);
    mkdir(sub.c_str(), 0755);
    for (const std::string& name : names) writeFile(sub + "/" + name, oldText);
  }
  const long long total = static_cast<long long>(oldText.size()) * kFolders * kFilesPerFolder;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int point = 0, interrupted = 0;
  for (double fraction : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9}) {
    const int signalNumber = signals[point++ % 3];
    SCOPED_TRACE(std::string(strsignal(signalNumber)) + " at " + std::to_string(fraction));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int quiet = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(quiet, 2);
      execConverter({"-i", "-j", "2", tree});
    }
    const long long threshold = static_cast<long long>(fraction * total);
    int wait = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &wait, WNOHANG)) == 0 && bytesWritten(child) < threshold) {
      usleep(100);
    }
    if (ended == 0) {
      kill(child, signalNumber);
      ASSERT_EQ(waitpid(child, &wait, 0), child);
    }
    if (WIFSIGNALED(wait)) {
      EXPECT_EQ(WTERMSIG(wait), signalNumber);
      ++interrupted;
    } else {
      EXPECT_EQ(WEXITSTATUS(wait), 0);
    }
    int converted = 0;
    for (int folderNumber = 0; folderNumber < kFolders; ++folderNumber) {
      const std::string sub = tree + "/" + std::to_string(folderNumber);
      ASSERT_EQ(listFolder(sub), names);
      for (const std::string& name : names) {
        const std::string text = readFile(sub + "/" + name);
        ASSERT_TRUE(text == oldText || text == newText) << sub << "/" << name;
        // Back to the draft for the next run.
        if (text == newText) {
          writeFile(sub + "/" + name, oldText);
          ++converted;
        }
      }
    }
    std::printf("%s at %.2f: %s, %d files converted\n", strsignal(signalNumber), fraction,
                WIFSIGNALED(wait) ? "ended by the signal" : "finished", converted);
  }
  // Not a failure: a very busy machine may let every run finish first.
  if (interrupted == 0) std::printf("note: no run was interrupted\n");
}

// Ctrl-C in the middle of a run: no file is started after it, the files
// worked on are whole, the summary is still written and says the run was
// interrupted, and the process then ends by the signal.
TEST_F(ArchiveTest, InterruptedRunStillSummarises) {
  std::string oldText = kDraft;
  for (int line = 0; line < 200; ++line) oldText += "Switch { whichChild 0 choices [ ] }\n";
  const std::string tree = path("tree");
  mkdir(tree.c_str(), 0755);
  constexpr int kFiles = 4000;
  for (int file = 0; file < kFiles; ++file) {
    writeFile(tree + "/" + std::to_string(10000 + file) + ".wrl", oldText);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    execConverter({"-i", "-j", "1", tree});
  }
  int wait = 0;
  pid_t ended = 0;
  const long long threshold = static_cast<long long>(oldText.size()) * 50;
  while ((ended = waitpid(child, &wait, WNOHANG)) == 0 && bytesWritten(child) < threshold) {
    usleep(100);
  }
  if (ended != 0) GTEST_SKIP() << "the run ended before it could be interrupted";
  kill(child, SIGINT);
  ASSERT_EQ(waitpid(child, &wait, 0), child);
  ASSERT_TRUE(WIFSIGNALED(wait));
  EXPECT_EQ(WTERMSIG(wait), SIGINT);
  const std::string err = readFile(path("err"));
  int converted = 0;
  for (const std::string& name : listFolder(tree)) {
    const std::string text = readFile(tree + "/" + name);
    ASSERT_TRUE(text == oldText || text.compare(0, kFinal.size(), kFinal) == 0) << name;
    if (text != oldText) ++converted;
  }
  EXPECT_GT(converted, 0);
  EXPECT_LT(converted, kFiles);
  EXPECT_EQ(err, std::to_string(converted) +
                     " converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n"
                     "vrml-finalize: interrupted; the files not reached are as they were\n");
}

// On a terminal, standard error shows a progress line redrawn in place and
// cleared at the end; elsewhere (every other test) nothing of it.
TEST_F(ArchiveTest, ProgressLineOnATerminal) {
  const std::string root = path("archive");
  buildArchive(root);
  int master = -1;
  const pid_t child = startOnTerminal(root, {"-i", "tree"}, &master);
  ASSERT_GE(child, 0) << "no terminal";
  const std::string screen = readTerminal(master);
  int wait = 0;
  ASSERT_EQ(waitpid(child, &wait, 0), child);
  EXPECT_EQ(WEXITSTATUS(wait), 2);
  // Of all the files of the run, counted before the first is converted.
  EXPECT_NE(screen.find("\r[1/10] tree/a.wrl"), std::string::npos) << screen;
  // Blanked out at the end, then the summary; the terminal turns each line
  // feed into a carriage return and a line feed.
  const std::string end = "5 converted, 1 already final, 3 not draft worlds, 2 skipped, 1 failed\r\n";
  const size_t blanked = screen.rfind(" \r");
  ASSERT_NE(blanked, std::string::npos) << screen;
  EXPECT_EQ(screen.substr(blanked + 2), end) << screen;
  const size_t start = screen.rfind('\r', blanked - 1);
  EXPECT_EQ(screen.substr(start + 1, blanked + 1 - start - 1).find_first_not_of(' '), std::string::npos)
      << screen;
}

}  // namespace
