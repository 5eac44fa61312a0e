// Whole-program cases for bundles named on the command line: each kind
// made with the tools people made them with (zip, tar, 7z, an ISO 9660
// image by xorriso), hostile bundles made with Python's zipfile and
// tarfile, damaged ones, and a copy run twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/gzip_bytes.h"
#include "tests/run_program.h"

namespace {

const std::string kDraft = "#VRML Draft #2 V2.0 utf8\n";
const std::string kDraftWorld = kDraft + "Switch { whichChild 0 choices [ ] }\n";
const std::string kFinalWorld = "#VRML V2.0 utf8\nSwitch { whichChoice 0 choice [ ] }\n";

bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The reasons a bundle test cannot run here: a tool missing, or a build
// without libarchive (whose message a test of its own checks).
#define SKIP_UNLESS_BUNDLES_READ()                                                         \
  if (!VRML_READS_BUNDLES) GTEST_SKIP() << "built without libarchive: no bundles read"

class BundleTest : public testing::Test, protected ScratchFolder {
 protected:
  ProgramResult runIn(const std::vector<std::string>& arguments) {
    ProgramOptions options;
    options.workingDirectory = folder;
    return runConverter(arguments, options);
  }
  void run(const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + folder + "' && " + command).c_str()), 0) << command;
  }
  // A world folder as published: drafts plain and compressed, a final
  // world, VRML 1.0, a texture, a script with its mode, nested folders.
  void buildWorlds(const std::string& root) {
    for (const char* name : {"", "/room", "/room/deep", "/tex"}) {
      ASSERT_EQ(mkdir((root + name).c_str(), 0755), 0);
    }
    writeFile(root + "/a.wrl", kDraftWorld);
    writeFile(root + "/final.wrl", kFinalWorld);
    writeFile(root + "/room/old.wrl", "#VRML V1.0 ascii\nSeparator { }\n");
    writeFile(root + "/room/b.wrz", gzipBytes(kDraftWorld, 6, "b.wrl", 1000000000));
    writeFile(root + "/room/deep/c.wrl", kDraft + "keys\n");
    writeFile(root + "/room/notes.txt", kDraftWorld);
    writeFile(root + "/tex/wall.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    writeFile(root + "/run.sh", "#!/bin/sh\n");
    ASSERT_EQ(chmod((root + "/run.sh").c_str(), 0750), 0);
    ASSERT_EQ(chmod((root + "/room/deep").c_str(), 0750), 0);
  }
};

// Each kind of bundle gives, under OUT/<name without its ending>, the copy
// that -o makes of the folder it was made from: every byte, drafts
// converted, and (where the kind keeps them) the modes.
TEST_F(BundleTest, CopyOfEachKindIsTheCopyOfItsFolder) {
  SKIP_UNLESS_BUNDLES_READ();
  buildWorlds(path("worlds"));
  ASSERT_EQ(runIn({"-q", "-o", "ref", "worlds"}).status, 0);
  const Snapshot expected = snapshotOf(path("ref"));
  const Snapshot expectedModes = snapshotOf(path("ref"), true);
  struct Kind {
    const char* tool;
    const char* bundle;
    const char* make;  // run inside worlds/
    bool modes;
  } const kinds[] = {
      {"zip", "w.zip", "zip -qr ../w.zip .", true},
      {"tar", "w.tar", "tar cf ../w.tar .", true},
      {"gzip", "w.tar.gz", "tar czf ../w.tar.gz .", true},
      {"gzip", "w.tgz", "tar czf ../w.tgz *", true},
      {"bzip2", "w.tar.bz2", "tar cjf ../w.tar.bz2 .", true},
      {"xz", "w.tar.xz", "tar cJf ../w.tar.xz .", true},
      {"7z", "w.7z", "7z a -bd -bb0 ../w.7z . >/dev/null", false},
      {"xorriso", "w.iso", "xorriso -as mkisofs -quiet -R -o ../w.iso . 2>/dev/null", true},
  };
  std::string missing;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.bundle);
    if (!have(kind.tool)) {
      missing += std::string(" ") + kind.tool;
      continue;
    }
    run(std::string("cd worlds && ") + kind.make);
    const ProgramResult result = runIn({"-o", "out", kind.bundle});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "3 converted, 5 copied, 0 already in the copy, 0 skipped, 0 failed\n");
    EXPECT_EQ(snapshotOf(path("out/w")), expected);
    if (kind.modes) {
      EXPECT_EQ(snapshotOf(path("out/w"), true), expectedModes);
    }
    removeFolder(path("out"));
  }
  if (!missing.empty()) GTEST_SKIP() << "not made, for want of their tools:" << missing;
}

// --check names the draft members in the order stored, as bundle!/member
// (-0: as they are, each after a zero byte); --diff labels their diffs so;
// -o -v says what it converted in the same words.
TEST_F(BundleTest, MembersAreNamedInsideTheirBundle) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("zip")) GTEST_SKIP() << "zip is missing";
  buildWorlds(path("worlds"));
  // Stored in this order, not sorted: room/deep/c.wrl, then a.wrl.
  run("cd worlds && zip -q ../w.zip room/deep/c.wrl a.wrl final.wrl room/b.wrz tex/wall.png");
  ProgramResult result = runIn({"--check", "w.zip"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "w.zip!/room/deep/c.wrl\nw.zip!/a.wrl\nw.zip!/room/b.wrz\n");
  result = runIn({"--check", "-0", "w.zip"});
  EXPECT_EQ(result.out, std::string("w.zip!/room/deep/c.wrl\0w.zip!/a.wrl\0w.zip!/room/b.wrz\0", 54));
  result = runIn({"--diff", "w.zip"});
  EXPECT_EQ(result.status, 1);
  // Shown after '# ', which patch passes over: it cannot reach a member.
  EXPECT_NE(result.out.find("# Not for patch: w.zip!/a.wrl: it is a member of a bundle; convert it "
                            "with vrml-finalize --in-place\n# --- w.zip!/a.wrl\t"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n# -#VRML Draft #2 V2.0 utf8\n# -keys\n# +#VRML V2.0 utf8\n# +key\n"),
            std::string::npos)
      << result.out;
  result = runIn({"-v", "-o", "out", "w.zip"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("Converted w.zip!/room/deep/c.wrl\nConverted w.zip!/a.wrl\n"),
            std::string::npos)
      << result.err;
  // A bundle among folders: the same verdicts as there.
  result = runIn({"--check", "worlds", "w.zip"});
  EXPECT_EQ(result.out,
            "worlds/a.wrl\nworlds/room/b.wrz\nworlds/room/deep/c.wrl\n"
            "w.zip!/room/deep/c.wrl\nw.zip!/a.wrl\nw.zip!/room/b.wrz\n");
}

// Members that would lead out of OUT, links, devices, an encrypted one
// and a second member of a name: each named with its reason, status 2,
// nothing written outside OUT, and every other member copied.
TEST_F(BundleTest, HostileMembersAreRefusedOneByOne) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("python3")) GTEST_SKIP() << "python3 is missing";
  ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
  const std::string outside = path("outside");
  writeFile(path("make.py"),
            "import io, sys, tarfile, zipfile\n"
            "draft = b'" + std::string("#VRML Draft #2 V2.0 utf8\\nkeys\\n") + "'\n"
            "with zipfile.ZipFile('evil.zip', 'w') as z:\n"
            "    z.writestr('good.wrl', draft)\n"
            "    z.writestr('../up.wrl', draft)\n"
            "    z.writestr('/abs.wrl', draft)\n"
            "    z.writestr('in/../../up2.wrl', draft)\n"
            "    z.writestr('dup.wrl', draft)\n"
            "    z.writestr('dup.wrl', b'other bytes')\n"
            "    z.writestr('last.txt', b'last')\n"
            "t = tarfile.open('evil.tar', 'w')\n"
            "def add(name, kind, data=b'', link=''):\n"
            "    info = tarfile.TarInfo(name); info.type = kind; info.size = len(data)\n"
            "    info.linkname = link; info.mode = 0o644\n"
            "    t.addfile(info, io.BytesIO(data) if data else None)\n"
            "add('way', tarfile.SYMTYPE, link='" + outside + "')\n"
            "add('way/through.wrl', tarfile.REGTYPE, draft)\n"
            "add('null', tarfile.CHRTYPE)\n"
            "add('hard.wrl', tarfile.LNKTYPE, link='/etc/hostname')\n"
            "add('kept.wrl', tarfile.REGTYPE, draft)\n"
            "t.close()\n");
  run("python3 make.py");
  ProgramResult result = runIn({"-o", "out", "evil.zip", "evil.tar"});
  EXPECT_EQ(result.status, 2);
  const std::string leadsOut =
      ": a name that leads out of its bundle (\"..\" or from the root); not copied\n";
  for (const std::string& line :
       {"vrml-finalize: evil.zip!/../up.wrl" + leadsOut, "vrml-finalize: evil.zip!//abs.wrl" + leadsOut,
        "vrml-finalize: evil.zip!/in/../../up2.wrl" + leadsOut,
        std::string("vrml-finalize: evil.zip!/dup.wrl: the output folder already holds something "
                    "else under this name; left as it is\n"),
        std::string("vrml-finalize: evil.tar!/way: a link that leads out of its bundle (from the "
                    "root or by \"..\"); not made\n"),
        std::string("vrml-finalize: evil.tar!/null: a special file (device, FIFO or socket) in a "
                    "bundle, not copied\n"),
        std::string("vrml-finalize: evil.tar!/hard.wrl: a hard link to no member stored before "
                    "it; not copied\n")}) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line << "in\n" << result.err;
  }
  // The link is not made: the member after it goes into a folder of the
  // copy's own, never through the link to where it led.
  EXPECT_EQ(listFolder(outside), std::vector<std::string>{});
  EXPECT_EQ(readFile(path("out/evil/way/through.wrl")), "#VRML V2.0 utf8\nkey\n");
  EXPECT_EQ(fileMode(path("out/evil/way")) & S_IFMT, static_cast<unsigned>(S_IFDIR));
  EXPECT_FALSE(fileExists(path("up.wrl")));
  EXPECT_FALSE(fileExists(path("out/up.wrl")));
  EXPECT_FALSE(fileExists("/abs.wrl"));
  EXPECT_EQ(readFile(path("out/evil/good.wrl")), "#VRML V2.0 utf8\nkey\n");
  EXPECT_EQ(readFile(path("out/evil/dup.wrl")), "#VRML V2.0 utf8\nkey\n");
  EXPECT_EQ(readFile(path("out/evil/last.txt")), "last");
  EXPECT_EQ(readFile(path("out/evil/kept.wrl")), "#VRML V2.0 utf8\nkey\n");
  // --check looks at them all: only a copy would place them.
  result = runIn({"--check", "evil.zip"});
  EXPECT_EQ(result.out, "evil.zip!/good.wrl\nevil.zip!/../up.wrl\nevil.zip!//abs.wrl\n"
                        "evil.zip!/in/../../up2.wrl\nevil.zip!/dup.wrl\n");
  EXPECT_EQ(listFolder(path("out/evil")),
            (std::vector<std::string>{"dup.wrl", "good.wrl", "kept.wrl", "last.txt", "way"}));
}

// Links and devices in a bundle: a symbolic link made again as a link
// (never followed) with its time, unless it leads out of the bundle; a
// tar's hard link as another name of the member's copy; a device never
// made. Each one not made is named and fails the run; the rest of the copy
// is what tar and --in-place give.
TEST_F(BundleTest, LinksAsAFoldersCopyMakesThem) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("tar")) GTEST_SKIP() << "tar is missing";
  ASSERT_EQ(mkdir(path("sl").c_str(), 0755), 0);
  writeFile(path("sl/a.wrl"), kDraftWorld);
  writeFile(path("sl/t.png"), "texture");
  ASSERT_EQ(symlink("a.wrl", path("sl/b.wrl").c_str()), 0);
  ASSERT_EQ(symlink("/etc", path("sl/out").c_str()), 0);
  const timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, path("sl/b.wrl").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(link(path("sl/a.wrl").c_str(), path("sl/c.wrl").c_str()), 0);
  ASSERT_EQ(link(path("sl/t.png").c_str(), path("sl/t2.png").c_str()), 0);
  const bool device = makeDevice(path("sl/null"), 3);
  run("tar cf sl.tar sl && mkdir unpacked && tar xf sl.tar -C unpacked");
  ASSERT_EQ(runIn({"-q", "-i", "unpacked"}).status, 0);
  const ProgramResult result = runIn({"-o", "out", "sl.tar"});
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("vrml-finalize: sl.tar!/sl/out: a link that leads out of its bundle "
                            "(from the root or by \"..\"); not made\n"),
            std::string::npos)
      << result.err;
  if (device) {
    EXPECT_NE(result.err.find("vrml-finalize: sl.tar!/sl/null: a special file (device, FIFO or "
                              "socket) in a bundle, not copied\n"),
              std::string::npos)
        << result.err;
  }
  EXPECT_NE(result.err.find(std::string("2 converted, 3 copied, 0 already in the copy, 0 skipped, ") +
                            (device ? "2" : "1") + " failed\n"),
            std::string::npos)
      << result.err;
  if (device) unlink(path("unpacked/sl/null").c_str());
  unlink(path("unpacked/sl/out").c_str());
  EXPECT_EQ(snapshotOf(path("out/sl/sl")), snapshotOf(path("unpacked/sl")));
  struct stat first {}, second {};
  ASSERT_EQ(stat(path("out/sl/sl/a.wrl").c_str(), &first), 0);
  ASSERT_EQ(stat(path("out/sl/sl/c.wrl").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_nlink, 2u);
  struct stat made {};
  ASSERT_EQ(lstat(path("out/sl/sl/b.wrl").c_str(), &made), 0);
  EXPECT_EQ(made.st_mtim.tv_sec, 978307200);  // the link's own time, as tar keeps it
  // A second run finds all of it there.
  const std::string again = runIn({"-o", "out", "sl.tar"}).err;
  EXPECT_NE(again.find(std::string("\n0 converted, 0 copied, 5 already in the copy, 0 skipped, ") +
                       (device ? "2" : "1") + " failed\n"),
            std::string::npos)
      << again;
}

// A bundle written to while a member of it is copied: the member's copy
// never takes its name (its bytes could mix two versions), and a rerun
// copies it as the bundle then is.
TEST_F(BundleTest, ABundleChangedWhileReadGivesNoCopyOfIt) {
  SKIP_UNLESS_BUNDLES_READ();
  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  if (!have("tar")) GTEST_SKIP() << "tar is missing";
  writeFile(path("a.wrl"), kDraftWorld);
  run("tar cf w.tar a.wrl");
  ProgramOptions options;
  options.workingDirectory = folder;
  options.pauseAt = "open";
  PausedProgram paused = startPaused({"-o", "out", "w.tar"}, options);
  ASSERT_TRUE(paused.stopped);
  writeFile(path("w.tar"), readFile(path("w.tar")) + std::string(10240, '\0'));
  const ProgramResult result = resumeProgram(&paused);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vrml-finalize: w.tar!/a.wrl: changed while it was read; not copied, left "
                        "for the next run\n0 converted, 0 copied, 0 already in the copy, 0 skipped, "
                        "1 failed\n");
  EXPECT_FALSE(fileExists(path("out/w/a.wrl")));
  EXPECT_EQ(runIn({"-q", "-o", "out", "w.tar"}).status, 0);
  EXPECT_EQ(readFile(path("out/w/a.wrl")), kFinalWorld);
}

// A tar's hard links, whatever their order and kinds, as tar and then
// --in-place leave names of one file: a world name gets the converted
// text, any other name the old; a link to a link; a name stored twice
// stands for its last member. --check names a world stored as a link.
TEST_F(BundleTest, HardLinksAsTarAndInPlaceLeaveThem) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("python3") || !have("tar")) GTEST_SKIP() << "python3 or tar is missing";
  writeFile(path("make.py"),
            "import io, tarfile\n"
            "draft = b'#VRML Draft #2 V2.0 utf8\\nkeys\\n'\n"
            "def add(t, name, data=None, link=None):\n"
            "    i = tarfile.TarInfo(name); i.mode = 0o644\n"
            "    if link: i.type = tarfile.LNKTYPE; i.linkname = link\n"
            "    else: i.size = len(data)\n"
            "    t.addfile(i, io.BytesIO(data) if data is not None else None)\n"
            "with tarfile.open('one.tar', 'w') as t:\n"
            "    add(t, 'a.txt', draft); add(t, 'a.wrl', link='a.txt'); add(t, 'b.wrl', link='a.wrl')\n"
            "with tarfile.open('two.tar', 'w') as t:\n"
            "    add(t, 'a.wrl', draft); add(t, 'a.txt', link='a.wrl'); add(t, 'c.wrl', link='a.wrl')\n"
            "    add(t, 'a.wrl', b'other'); add(t, 'd.wrl', link='a.wrl')\n");
  run("python3 make.py");
  run("mkdir one && tar xf one.tar -C one");
  ASSERT_EQ(runIn({"-q", "-i", "one"}).status, 0);
  ProgramResult result = runIn({"-q", "-o", "out", "one.tar"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(snapshotOf(path("out/one")), snapshotOf(path("one")));
  EXPECT_EQ(runIn({"-o", "out", "one.tar"}).status, 0);  // a second run finds it all there
  EXPECT_EQ(readFile(path("out/one/a.txt")), kDraft + "keys\n");
  EXPECT_EQ(readFile(path("out/one/b.wrl")), "#VRML V2.0 utf8\nkey\n");
  // The second a.wrl is refused, as any second member of a name with other
  // bytes; d.wrl, a link to it, gets its bytes all the same.
  result = runIn({"-q", "-o", "out", "two.tar"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vrml-finalize: two.tar!/a.wrl: the output folder already holds something "
                        "else under this name; left as it is\n");
  EXPECT_EQ(readFile(path("out/two/a.wrl")), "#VRML V2.0 utf8\nkey\n");
  EXPECT_EQ(readFile(path("out/two/a.txt")), kDraft + "keys\n");
  EXPECT_EQ(readFile(path("out/two/c.wrl")), "#VRML V2.0 utf8\nkey\n");
  EXPECT_EQ(readFile(path("out/two/d.wrl")), "other");
  struct stat world {}, link {};
  ASSERT_EQ(stat(path("out/two/a.wrl").c_str(), &world), 0);
  ASSERT_EQ(stat(path("out/two/c.wrl").c_str(), &link), 0);
  EXPECT_EQ(world.st_ino, link.st_ino);
  const ProgramResult checked = runIn({"--check", "one.tar"});
  EXPECT_EQ(checked.out, "one.tar!/a.wrl\none.tar!/b.wrl\n");
}

// A member written with a password is named and left out; the others go on.
TEST_F(BundleTest, EncryptedMemberIsNamedAndLeftOut) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("zip")) GTEST_SKIP() << "zip is missing";
  writeFile(path("secret.wrl"), kDraftWorld);
  writeFile(path("open.wrl"), kDraftWorld);
  run("zip -q -P pass locked.zip secret.wrl && zip -q locked.zip open.wrl");
  const ProgramResult result = runIn({"-o", "out", "locked.zip"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("vrml-finalize: locked.zip!/secret.wrl: encrypted; not read\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(listFolder(path("out/locked")), std::vector<std::string>{"open.wrl"});
}

// A bundle cut short, or no bundle under a bundle's name: said, status 2,
// and the run goes on to the next path; a draft member whose bytes stop
// midway is never copied part of.
TEST_F(BundleTest, DamagedBundlesFailAndTheRunGoesOn) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("tar")) GTEST_SKIP() << "tar is missing";
  buildWorlds(path("worlds"));
  std::string big = kDraftWorld;
  while (big.size() < 300000) big += "Shape { geometry Box { } } # " + std::to_string(big.size()) + "\n";
  writeFile(path("worlds/big.wrl"), big);
  run("cd worlds && tar czf ../whole.tgz . && cd .. && head -c 20000 whole.tgz > cut.tgz");
  writeFile(path("fake.zip"), "not a zip at all");
  const ProgramResult result =
      runIn({"-o", "out", "cut.tgz", "fake.zip", "whole.tgz"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("vrml-finalize: fake.zip: not a bundle that can be read: "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("vrml-finalize: cut.tgz"), std::string::npos) << result.err;
  // A plain tar cut short: --check names it too, though it reads no member's
  // bytes past their header.
  run("cd worlds && tar cf ../whole.tar . && cd .. && head -c 12000 whole.tar > cut.tar");
  const ProgramResult checked = runIn({"--check", "cut.tar"});
  EXPECT_EQ(checked.status, 2);
  EXPECT_NE(checked.err.find("vrml-finalize: cut.tar: damaged bundle, read no further: "),
            std::string::npos)
      << checked.err;
  // Whatever the cut left is whole, and the next bundle is all there.
  for (const auto& [name, bytes] : snapshotOf(path("out/cut"))) {
    if (bytes == "folder") continue;
    EXPECT_EQ(bytes, readFile(path("out/whole/" + name))) << name;
  }
  EXPECT_EQ(readFile(path("out/whole/big.wrl")).size(), big.size() - 9);
}

// A second run finishes what the first left (a file removed from the copy
// comes back) and writes over nothing that OUT holds otherwise.
TEST_F(BundleTest, SecondRunFinishesTheCopyAndOverwritesNothing) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("zip")) GTEST_SKIP() << "zip is missing";
  buildWorlds(path("worlds"));
  run("cd worlds && zip -qr ../w.zip .");
  ASSERT_EQ(runIn({"-q", "-o", "out", "w.zip"}).status, 0);
  ASSERT_EQ(unlink(path("out/w/a.wrl").c_str()), 0);
  writeFile(path("out/w/final.wrl"), "someone's own\n");
  const ProgramResult result = runIn({"-o", "out", "w.zip"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "vrml-finalize: w.zip!/final.wrl: the output folder already holds something else "
            "under this name; left as it is\n"
            "1 converted, 0 copied, 6 already in the copy, 0 skipped, 1 failed\n");
  EXPECT_EQ(readFile(path("out/w/a.wrl")), "#VRML V2.0 utf8\nSwitch { whichChoice 0 choice [ ] }\n");
  EXPECT_EQ(readFile(path("out/w/final.wrl")), "someone's own\n");
}

// -b: a bundle found in a folder is searched as one named is, and its
// copy goes into the copy of that folder; without -b it is a file like any
// other.
TEST_F(BundleTest, FoundBundlesAreSearchedWithB) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("zip")) GTEST_SKIP() << "zip is missing";
  buildWorlds(path("worlds"));
  ASSERT_EQ(mkdir(path("archive").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("archive/cd").c_str(), 0755), 0);
  run("cd worlds && zip -qr ../archive/cd/w.zip a.wrl room");
  writeFile(path("archive/loose.wrl"), kDraftWorld);
  ProgramResult result = runIn({"--check", "archive"});
  EXPECT_EQ(result.out, "archive/loose.wrl\n");
  result = runIn({"--check", "-b", "archive"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "archive/cd/w.zip!/a.wrl\narchive/cd/w.zip!/room/deep/c.wrl\n"
            "archive/cd/w.zip!/room/b.wrz\narchive/loose.wrl\n");
  result = runIn({"-q", "-b", "-o", "out", "archive"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(listFolder(path("out/cd")), std::vector<std::string>{"w"});
  EXPECT_EQ(readFile(path("out/cd/w/room/deep/c.wrl")), "#VRML V2.0 utf8\nkey\n");
  result = runIn({"-q", "-o", "plain", "archive"});
  EXPECT_EQ(readFile(path("plain/cd/w.zip")), readFile(path("archive/cd/w.zip")));
  // In place: without -b the zip is a file like any other, with it rewritten.
  const std::string before = readFile(path("archive/cd/w.zip"));
  result = runIn({"-i", "archive"});
  EXPECT_EQ(readFile(path("archive/cd/w.zip")), before);
  result = runIn({"-b", "-i", "archive"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The zip; loose.wrl was converted by the run before.
  EXPECT_EQ(result.err, "1 converted, 1 already final, 0 not draft worlds, 0 skipped, 0 failed\n");
  result = runIn({"--check", "-b", "archive"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
}

// Real worlds nobody here wrote, bundled by each tool: -o of the bundle is
// -o of the folder, byte for byte.
TEST_F(BundleTest, CorpusBundlesCopyAsTheirFolder) {
  SKIP_UNLESS_BUNDLES_READ();
  std::string why;
  const std::string corpus = corpusFolder("vrml97", &why);
  if (corpus.empty()) GTEST_SKIP() << why;
  for (const char* tool : {"zip", "7z", "xorriso"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is missing";
  }
  run("cp -r '" + corpus + "' worlds");
  ASSERT_EQ(runIn({"-q", "-o", "ref", "worlds"}).status, 0);
  const Snapshot expected = snapshotOf(path("ref"));
  for (const char* make : {"zip -qr ../w.zip .", "tar czf ../w.tar.gz .",
                           "7z a -bd -bb0 ../w.7z . >/dev/null",
                           "xorriso -as mkisofs -quiet -R -o ../w.iso . 2>/dev/null"}) {
    SCOPED_TRACE(make);
    removeFolder(path("out"));
    for (const char* old : {"w.zip", "w.tar.gz", "w.7z", "w.iso"}) unlink(path(old).c_str());
    run(std::string("cd worlds && ") + make);
    std::string bundle;
    for (const char* made : {"w.zip", "w.tar.gz", "w.7z", "w.iso"}) {
      if (fileExists(path(made))) bundle = made;
    }
    const ProgramResult result = runIn({"-q", "-o", "out", bundle});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(snapshotOf(path("out/w")), expected);
  }
  // In place: a zip and a tar.gz, unpacked by their own tools, are what
  // --in-place makes of the folder.
  run("cp -r worlds inplace");
  ASSERT_EQ(runIn({"-q", "-i", "inplace"}).status, 0);
  const Snapshot inPlace = snapshotOf(path("inplace"));
  for (const auto& [bundle, unpack] : std::vector<std::pair<std::string, std::string>>{
           {"w.zip", "unzip -q ../w.zip"}, {"w.tar.gz", "tar xzf ../w.tar.gz"}}) {
    SCOPED_TRACE(bundle);
    run("rm -f w.zip w.tar.gz && cd worlds && zip -qr ../w.zip . && tar czf ../w.tar.gz .");
    const ProgramResult result = runIn({"-q", "-i", bundle});
    EXPECT_EQ(result.status, 0) << result.err;
    run("rm -rf unpacked && mkdir unpacked && cd unpacked && " + unpack);
    EXPECT_EQ(snapshotOf(path("unpacked")), inPlace);
  }
}

// --in-place on a zip: every tool reads the new zip; unpacked, it is what
// --in-place gives the unpacked folder; each member that did not change is
// stored as it was, byte for byte; a zip with no draft world is left as it
// is, and other bundles are refused with a word pointing to -o.
TEST_F(BundleTest, InPlaceRewritesAZipKeepingWhatDoesNotChange) {
  SKIP_UNLESS_BUNDLES_READ();
  for (const char* tool : {"zip", "unzip", "python3"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is missing";
  }
  buildWorlds(path("worlds"));
  run("cd worlds && zip -qr ../w.zip . && cd .. && echo 'worlds of 1997' | zip -qz w.zip && "
      "cp w.zip before.zip && mkdir unpacked && cd unpacked && unzip -q ../w.zip");
  ProgramResult result = runIn({"-v", "-i", "w.zip", "unpacked"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("Converted w.zip\n"), std::string::npos) << result.err;
  run("unzip -tq w.zip >/dev/null && mkdir again && cd again && unzip -q ../w.zip");
  EXPECT_EQ(snapshotOf(path("again")), snapshotOf(path("unpacked")));
  for (const char* reader : {"bsdtar -tf w.zip >/dev/null", "7z t w.zip >/dev/null"}) {
    if (have(std::string(reader).substr(0, std::string(reader).find(' ')).c_str())) run(reader);
  }
  // The raw bytes of each member, as stored, and the zip's comment.
  writeFile(path("raw.py"),
            "import sys, zipfile\n"
            "def raw(name):\n"
            "    z = zipfile.ZipFile(name); data = open(name, 'rb').read(); out = {}\n"
            "    for i in z.infolist():\n"
            "        at = i.header_offset + 30 + int.from_bytes(data[i.header_offset + 26:i.header_offset + 28], 'little')"
            " + int.from_bytes(data[i.header_offset + 28:i.header_offset + 30], 'little')\n"
            "        out[i.filename] = (i.compress_type, data[at:at + i.compress_size])\n"
            "    return out, z.comment\n"
            "(old, oc), (new, nc) = raw('before.zip'), raw('w.zip')\n"
            "assert oc == nc == b'worlds of 1997', (oc, nc)\n"
            "assert sorted(old) == sorted(new)\n"
            "changed = sorted(n for n in old if old[n] != new[n])\n"
            "assert all(old[n][0] == new[n][0] for n in old)\n"
            "print(' '.join(changed))\n");
  run("python3 raw.py > changed");
  EXPECT_EQ(readFile(path("changed")), "a.wrl room/b.wrz room/deep/c.wrl\n");
  // Nothing left to convert: not a byte changes.
  run("cp w.zip after.zip");
  result = runIn({"-v", "-i", "w.zip"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("Left w.zip: no draft world inside\n"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(path("w.zip")), readFile(path("after.zip")));
  // Neither a zip nor a tar: refused, pointing to -o, and left.
  if (!have("7z")) return;
  run("cd worlds && 7z a -bd -bb0 ../w.7z . >/dev/null && cd .. && cp w.7z w7.before");
  result = runIn({"-i", "w.7z"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("w.7z: --in-place rewrites zips and tars, not this kind of bundle; -o "
                            "makes a converted copy\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(readFile(path("w.7z")), readFile(path("w7.before")));
}

// --in-place on a tar, plain or compressed: written again in its format
// and compression; unpacked, it is what --in-place gives the unpacked
// folder, modes and all; a second run leaves it byte for byte.
TEST_F(BundleTest, InPlaceRewritesTarsOfEveryCompression) {
  SKIP_UNLESS_BUNDLES_READ();
  buildWorlds(path("worlds"));
  run("mkdir unpacked && cp -a worlds/. unpacked/");
  ASSERT_EQ(runIn({"-q", "-i", "unpacked"}).status, 0);
  const Snapshot expected = snapshotOf(path("unpacked"), true);
  struct Kind {
    const char* tool;
    const char* bundle;
    const char* make;
    const char* type;  // what file(1) would say of it, by its first bytes
  } const kinds[] = {{"tar", "w.tar", "tar cf ../w.tar .", "ustar"},
                     {"gzip", "w.tar.gz", "tar czf ../w.tar.gz .", "\x1f\x8b"},
                     {"bzip2", "w.tbz2", "tar cjf ../w.tbz2 .", "BZh"},
                     {"xz", "w.tar.xz", "tar cJf ../w.tar.xz .", "\xfd" "7zXZ"}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.bundle);
    if (!have(kind.tool)) continue;
    run(std::string("cd worlds && ") + kind.make);
    ProgramResult result = runIn({"-i", kind.bundle});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string bytes = readFile(path(kind.bundle));
    EXPECT_NE(bytes.substr(0, 600).find(kind.type), std::string::npos);
    // A compressed tar ends where its stream ends: nothing after it.
    if (have("python3")) {
      run("python3 -c \"import bz2, lzma, sys, zlib; d = open('" + std::string(kind.bundle) +
          "', 'rb').read(); o = {b'\\x1f\\x8b': zlib.decompressobj(31), b'BZ': bz2.BZ2Decompressor(),"
          " b'\\xfd7': lzma.LZMADecompressor()}.get(d[:2]); o is None or (o.decompress(d), "
          "sys.exit(1 if o.unused_data else 0))\"");
    }
    run("rm -rf again && mkdir again && tar xf " + std::string(kind.bundle) + " -C again");
    EXPECT_EQ(snapshotOf(path("again"), true), expected);
    result = runIn({"-v", "-i", kind.bundle});
    EXPECT_NE(result.err.find("no draft world inside"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(path(kind.bundle)), bytes);
  }
}

// A bundle written to by someone else while --in-place rewrote it is left
// with their bytes, not replaced: the run fails for it.
TEST_F(BundleTest, InPlaceLeavesABundleChangedMeanwhile) {
  SKIP_UNLESS_BUNDLES_READ();
  SKIP_UNLESS_PROGRAM_CAN_PAUSE();
  for (const char* tool : {"zip", "tar"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is missing";
  }
  buildWorlds(path("worlds"));
  run("cd worlds && zip -qr ../w.zip . && tar cf ../w.tar .");
  for (const std::string bundle : {"w.zip", "w.tar"}) {
    SCOPED_TRACE(bundle);
    ProgramOptions options;
    options.workingDirectory = folder;
    options.pauseAt = "rename";
    PausedProgram paused = startPaused({"-i", bundle}, options);
    ASSERT_TRUE(paused.stopped);
    const std::string theirs = readFile(path(bundle)) + "their bytes";
    writeFile(path(bundle), theirs);
    const ProgramResult result = resumeProgram(&paused);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("vrml-finalize: " + bundle + ": "), std::string::npos) << result.err;
    EXPECT_EQ(readFile(path(bundle)), theirs);
    EXPECT_EQ(listFolder(folder).size(), 3u);  // no spool left: the bundles and the worlds
  }
}

// --in-place leaves a zip as it is, and says why, where it cannot convert
// every world in it truly: a world whose bytes no longer match their CRC
// (never given a new one), a world encrypted, a world compressed by a
// method it does not write.
TEST_F(BundleTest, InPlaceRefusesWorldsItCannotConvertTruly) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("python3")) GTEST_SKIP() << "python3 is missing";
  writeFile(path("make.py"),
            "import zipfile\n"
            "draft = b'#VRML Draft #2 V2.0 utf8\\nShape { appearance Appearance { } }\\n'\n"
            "with zipfile.ZipFile('flip.zip', 'w') as z: z.writestr('a.wrl', draft)\n"
            "d = bytearray(open('flip.zip', 'rb').read()); d[d.find(b'appearance')] ^= 0x20\n"
            "open('flip.zip', 'wb').write(d)\n"
            "with zipfile.ZipFile('bz.zip', 'w', zipfile.ZIP_BZIP2) as z: z.writestr('a.wrl', draft)\n");
  run("python3 make.py");
  std::vector<std::pair<std::string, std::string>> cases = {
      {"flip.zip", "vrml-finalize: flip.zip: a.wrl: cannot be read from the zip (damaged or cut)\n"},
      {"bz.zip", "vrml-finalize: bz.zip: a.wrl: compressed by a method --in-place does not write "
                 "(method 12); -o makes a converted copy\n"}};
  if (have("zip")) {
    writeFile(path("secret.wrl"), kDraftWorld);
    writeFile(path("open.wrl"), kDraftWorld);
    run("zip -q -P pass locked.zip secret.wrl && zip -q locked.zip open.wrl");
    cases.push_back({"locked.zip", "vrml-finalize: locked.zip: secret.wrl: encrypted; a zip with an "
                                   "encrypted world is not rewritten in place, -o makes a converted "
                                   "copy of the rest\n"});
  }
  for (const auto& [bundle, said] : cases) {
    SCOPED_TRACE(bundle);
    const std::string before = readFile(path(bundle));
    const ProgramResult result = runIn({"-i", bundle});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, said + "0 converted, 0 already final, 0 not draft worlds, 0 skipped, 1 failed\n");
    EXPECT_EQ(readFile(path(bundle)), before);
  }
}

// A zip this cannot rewrite whole is refused and left byte for byte: zip64,
// members that overlap (a bomb's trick).
TEST_F(BundleTest, InPlaceRefusesZipsItCannotRewriteWhole) {
  SKIP_UNLESS_BUNDLES_READ();
  if (!have("python3")) GTEST_SKIP() << "python3 is missing";
  writeFile(path("make.py"),
            "import zipfile\n"
            "draft = b'#VRML Draft #2 V2.0 utf8\\nkeys\\n'\n"
            "with zipfile.ZipFile('z64.zip', 'w') as z:\n"
            "    with z.open('a.wrl', 'w', force_zip64=True) as f: f.write(draft)\n"
            "    for i in range(70000): z.writestr('n%d' % i, b'')\n"
            "with zipfile.ZipFile('one.zip', 'w') as z: z.writestr('a.wrl', draft)\n"
            "data = bytearray(open('one.zip', 'rb').read())\n"
            "end = data.rfind(b'PK\\x05\\x06')\n"
            "central = data.rfind(b'PK\\x01\\x02')\n"
            "record = data[central:end]\n"
            "data[end + 8:end + 12] = (2).to_bytes(2, 'little') * 2\n"
            "data[end + 12:end + 16] = (2 * len(record)).to_bytes(4, 'little')\n"
            "open('overlap.zip', 'wb').write(data[:end] + record + data[end:])\n");
  run("python3 make.py");
  for (const auto& [bundle, reason] :
       std::vector<std::pair<std::string, std::string>>{{"z64.zip", "it is a zip64 zip"},
                                                        {"overlap.zip", "its members overlap"}}) {
    SCOPED_TRACE(bundle);
    const std::string before = readFile(path(bundle));
    const ProgramResult result = runIn({"-i", bundle});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(bundle + ": cannot be rewritten in place: " + reason), std::string::npos)
        << result.err;
    EXPECT_EQ(readFile(path(bundle)), before);
  }
}

}  // namespace
