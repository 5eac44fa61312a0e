// Whole-program cases of what Windows has: a kill at any point and Ctrl-Break
// leave the old text or the new one and no spool; a read-only output is left
// alone; a device is written; names outside the code page; every byte of a
// file passes, CR LF, lone LF and ^Z included; -o makes the copy Linux makes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

using Names = std::vector<std::string>;

const std::string kDraft = "#VRML Draft #2 V2.0 utf8\r\n";
const std::string kFinal = "#VRML V2.0 utf8\r\n";
const std::string kOldLine = "DEF S OrientationInterpolator { keys [ 0 1 ] values [ 0 1 0 0 ] }\r\n";
const std::string kNewLine = "DEF S OrientationInterpolator { key [ 0 1 ] keyValue [ 0 1 0 0 ] }\r\n";

std::wstring wide(const std::string& path) { return std::filesystem::u8path(path).wstring(); }

class WindowsProgramTest : public testing::Test, protected ScratchFolder {
 protected:
  // A world of `megabytes` and its conversion.
  void makeWorld(int megabytes) {
    oldText = kDraft;
    newText = kFinal;
    while (oldText.size() < static_cast<size_t>(megabytes) << 20) {
      oldText += kOldLine;
      newText += kNewLine;
    }
  }
  // Starts an in-place conversion of w.wrl with no standard handles.
  HANDLE startInPlace(DWORD flags, DWORD* processId) {
    writeFile(path("w.wrl"), oldText);
    return startConverter({path("w.wrl"), path("w.wrl")}, flags, processId, nullptr, nullptr,
                          nullptr);
  }
  // The world is whole, old or new, and beside it at most the spool of the
  // run with id `processId`, which is removed: only a kill in the instant
  // between its rename and its mark can leave it.
  void expectOldOrNewAndNoSpool(DWORD processId) {
    const std::string after = readFile(path("w.wrl"));
    EXPECT_TRUE(after == oldText || after == newText) << "a cut world of " << after.size();
    const std::string spool = ".vrml-finalize-" + std::to_string(processId) + "-";
    for (const std::string& name : listFolder(folder)) {
      if (name == "w.wrl") continue;
      EXPECT_EQ(name.compare(0, spool.size(), spool), 0) << "left behind: " << name;
      EXPECT_TRUE(DeleteFileW(wide(path(name)).c_str()));
    }
  }
  std::string oldText, newText;
};

TEST_F(WindowsProgramTest, KilledAtAnyPointLeavesOldOrNewTextAndNoSpool) {
  makeWorld(16);
  // A whole run first, to spread the kills over the time one takes.
  const ULONGLONG start = GetTickCount64();
  const HANDLE whole = startInPlace(0, nullptr);
  WaitForSingleObject(whole, INFINITE);
  CloseHandle(whole);
  const double runMs = static_cast<double>(GetTickCount64() - start);
  ASSERT_EQ(readFile(path("w.wrl")), newText);
  for (double fraction : {0.0, 0.05, 0.1, 0.2, 0.35, 0.5, 0.65, 0.8, 0.9, 1.0, 1.2}) {
    SCOPED_TRACE(fraction);
    DWORD processId = 0;
    const HANDLE process = startInPlace(0, &processId);
    const bool ended =
        WaitForSingleObject(process, static_cast<DWORD>(fraction * runMs)) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process, 9);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    std::printf("killed at %.2f of a %.0f ms run: %s\n", fraction, runMs,
                ended ? "had finished" : "killed");
    if (ended) {
      EXPECT_EQ(code, 0u);
    }
    expectOldOrNewAndNoSpool(processId);
  }
}

TEST_F(WindowsProgramTest, CtrlBreakLeavesOldOrNewTextAndNoSpool) {
  makeWorld(16);
  DWORD processId = 0;
  const HANDLE process = startInPlace(CREATE_NEW_PROCESS_GROUP, &processId);
  Sleep(50);
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId)) {
    TerminateProcess(process, 9);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    GTEST_SKIP() << "no console to send Ctrl-Break through (error " << GetLastError()
                 << "); under wine, wine.interrupt sends the SIGINT that wine turns into Ctrl-C";
  }
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_TRUE(code == 0 || code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << code;
  expectOldOrNewAndNoSpool(processId);
}

TEST_F(WindowsProgramTest, ReadOnlyOutputIsLeftAlone) {
  writeFile(path("in"), kDraft + kOldLine);
  writeFile(path("ro.wrl"), "#VRML V2.0 utf8\r\nold\r\n");
  ASSERT_TRUE(SetFileAttributesW(wide(path("ro.wrl")).c_str(), FILE_ATTRIBUTE_READONLY));
  const ProgramResult result = runConverter({path("in"), path("ro.wrl")});
  EXPECT_EQ(result.status, 255);
  const Reasoned message = splitReason(result.err, path("ro.wrl"));
  EXPECT_EQ(message.fixed, "Cannot open file " + path("ro.wrl") + " for writing\n");
  EXPECT_NE(message.reason, "");
  EXPECT_EQ(readFile(path("ro.wrl")), "#VRML V2.0 utf8\r\nold\r\n");
  EXPECT_TRUE(GetFileAttributesW(wide(path("ro.wrl")).c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(listFolder(folder), (Names{"in", "ro.wrl"}));
  SetFileAttributesW(wide(path("ro.wrl")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// -o: the tree of tests/data/copy_tree/in, with two pairs of hard links
// made here (a.wrl and a.txt, b.wrl and sub/c.wrl), in `tree`; its copy by
// the Linux build's -o is tests/data/copy_tree/expected.
class WindowsCopyTest : public WindowsProgramTest {
 protected:
  void SetUp() override {
    tree = path("tree");
    std::filesystem::copy(wide(VRML_COPY_TREE_DIR "/in"), wide(tree),
                          std::filesystem::copy_options::recursive);
    ASSERT_TRUE(CreateHardLinkW(wide(tree + "/a.txt").c_str(), wide(tree + "/a.wrl").c_str(), nullptr));
    ASSERT_TRUE(
        CreateHardLinkW(wide(tree + "/sub/c.wrl").c_str(), wide(tree + "/b.wrl").c_str(), nullptr));
  }
  void TearDown() override {
    // Read-only files would keep the scratch folder from going.
    for (const std::string& root : {tree, path("out")}) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(wide(root), ignored)) {
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
      }
    }
  }
  std::string tree;
};

using Files = std::map<std::string, std::string>;

// Every file under `root` by its path below it, with its bytes.
Files filesUnder(const std::string& root) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(wide(root))) {
    if (!entry.is_regular_file()) continue;
    const std::string full = entry.path().u8string();
    files[std::filesystem::relative(entry.path(), wide(root)).generic_u8string()] = readFile(full);
  }
  return files;
}

BY_HANDLE_FILE_INFORMATION informationOf(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION information{};
  const HANDLE handle = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(GetFileInformationByHandle(handle, &information)) << path;
  CloseHandle(handle);
  return information;
}

uint64_t modifiedOf(const std::string& path) {
  const FILETIME time = informationOf(path).ftLastWriteTime;
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

void setModified(const std::string& path, uint64_t value) {
  const HANDLE handle = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &time)) << path;
  CloseHandle(handle);
}

bool sameFile(const std::string& one, const std::string& other) {
  const BY_HANDLE_FILE_INFORMATION a = informationOf(one), b = informationOf(other);
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The copy holds exactly the bytes the Linux build's copy holds; the names
// of one file are one file in it as they are on Linux; attributes and
// times are kept; a second run changes nothing.
TEST_F(WindowsCopyTest, CopyOfATreeHasTheBytesOfTheLinuxCopy) {
  const uint64_t longAgo = 125911584000000000ull;  // 2000-01-01, in FILETIME
  ASSERT_TRUE(SetFileAttributesW(wide(tree + "/texture.png").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(wide(tree + "/final.wrl").c_str(), FILE_ATTRIBUTE_READONLY));
  setModified(tree + "/old.wrl", longAgo);
  setModified(tree + "/sub/deeper", longAgo + 10000000);
  const std::string out = path("out");
  const ProgramResult result = runConverter({"-o", out, tree});
  EXPECT_EQ(result.err, "6 converted, 4 copied, 0 already in the copy, 0 skipped, 0 failed\n");
  EXPECT_EQ(result.status, 0);
  const Files expected = filesUnder(VRML_COPY_TREE_DIR "/expected");
  ASSERT_EQ(expected.size(), 10u);
  EXPECT_EQ(filesUnder(out), expected);
  EXPECT_TRUE(sameFile(out + "/b.wrl", out + "/sub/c.wrl"));
  EXPECT_FALSE(sameFile(out + "/a.wrl", out + "/a.txt"));
  EXPECT_TRUE(GetFileAttributesW(wide(out + "/texture.png").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(GetFileAttributesW(wide(out + "/final.wrl").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(GetFileAttributesW(wide(out + "/old.wrl").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(modifiedOf(out + "/old.wrl"), longAgo);
  EXPECT_EQ(modifiedOf(out + "/sub/deeper"), longAgo + 10000000);
  EXPECT_EQ(modifiedOf(out + "/texture.png"), modifiedOf(tree + "/texture.png"));
  const uint64_t converted = modifiedOf(out + "/draft.wrl");
  const ProgramResult again = runConverter({"-o", out, tree});
  EXPECT_EQ(again.err, "0 converted, 0 copied, 10 already in the copy, 0 skipped, 0 failed\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(filesUnder(out), expected);
  EXPECT_EQ(modifiedOf(out + "/draft.wrl"), converted);
  EXPECT_EQ(modifiedOf(out + "/sub/deeper"), longAgo + 10000000);
}

// A name the copy already holds with other bytes is never written over;
// the rest is copied, and nothing is left beside it.
TEST_F(WindowsCopyTest, NameTheCopyHoldsIsNotWrittenOver) {
  const std::string out = path("out");
  ASSERT_TRUE(CreateDirectoryW(wide(out).c_str(), nullptr));
  writeFile(out + "/draft.wrl", "mine\r\n");
  writeFile(out + "/texture.png", "other");
  const ProgramResult result = runConverter({"-o", out, tree});
  const std::string held = ": the output folder already holds something else under this name; "
                           "left as it is\n";
  EXPECT_EQ(result.err, "vrml-finalize: " + shownPath(tree + "/draft.wrl") + held +
                            "vrml-finalize: " + shownPath(tree + "/texture.png") + held +
                            "5 converted, 3 copied, 0 already in the copy, 0 skipped, 2 failed\n");
  EXPECT_EQ(result.status, 2);
  Files expected = filesUnder(VRML_COPY_TREE_DIR "/expected");
  expected["draft.wrl"] = "mine\r\n";
  expected["texture.png"] = "other";
  EXPECT_EQ(filesUnder(out), expected);
}

// A copy into its original, or of a folder that holds the copy, is
// refused before anything is written, whatever spelling leads there.
TEST_F(WindowsCopyTest, OutputInsideItsOriginalIsRefused) {
  const Files before = filesUnder(folder);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } const cases[] = {
      {{"-o", tree + "/new", tree}, "the output folder " + shownPath(tree + "/new") + " is inside " +
                                        shownPath(tree)},
      {{"-o", path("TREE/SUB/new"), tree}, "the output folder " + shownPath(path("TREE/SUB/new")) +
                                               " is inside " + shownPath(tree)},
      {{"-o", tree, tree + "/sub"}, shownPath(tree + "/sub") + " is inside the output folder " +
                                        shownPath(tree)},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.message);
    const ProgramResult result = runConverter(one.arguments);
    EXPECT_EQ(result.err, "vrml-finalize: " + one.message + "; nothing written\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(filesUnder(folder), before);
    EXPECT_FALSE(fileExists(tree + "/new"));
  }
}

// A copy killed at any point leaves no spool in it, and a rerun finishes it.
TEST_F(WindowsCopyTest, KilledCopyIsFinishedByARerun) {
  makeWorld(16);
  writeFile(tree + "/sub/big.wrl", oldText);
  const std::string out = path("out");
  for (DWORD waitMs : {0, 20, 50, 100, 200, 400}) {
    SCOPED_TRACE(waitMs);
    const HANDLE process =
        startConverter({"-o", out, tree}, 0, nullptr, nullptr, nullptr, nullptr);
    if (WaitForSingleObject(process, waitMs) != WAIT_OBJECT_0) TerminateProcess(process, 9);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    std::error_code none;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(wide(out), none)) {
      EXPECT_NE(entry.path().filename().u8string().compare(0, 15, ".vrml-finalize-"), 0)
          << "left behind: " << entry.path().u8string();
    }
  }
  const ProgramResult result = runConverter({"-o", out, tree});
  EXPECT_EQ(result.status, 0) << result.err;
  Files expected = filesUnder(VRML_COPY_TREE_DIR "/expected");
  expected["sub/big.wrl"] = newText;
  EXPECT_EQ(filesUnder(out), expected);
}

// A symbolic link is no file of the copy: passed over as a special file.
TEST_F(WindowsCopyTest, SymbolicLinkIsSkipped) {
  const BOOL made = CreateSymbolicLinkW(wide(tree + "/link.wrl").c_str(), L"draft.wrl",
                                       SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(wide(tree + "/link.wrl").c_str());
  // Wine 8 says it made the link and makes nothing.
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no symbolic link can be made here (error " << GetLastError() << ")";
  }
  const std::string out = path("out");
  const ProgramResult result = runConverter({"-o", out, tree});
  EXPECT_EQ(result.err, "vrml-finalize: " + shownPath(tree + "/link.wrl") +
                            ": a special file (device, FIFO or socket), not copied\n"
                            "6 converted, 4 copied, 0 already in the copy, 1 skipped, 0 failed\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesUnder(out), filesUnder(VRML_COPY_TREE_DIR "/expected"));
}

TEST_F(WindowsProgramTest, DeviceIsWrittenNotReplaced) {
  writeFile(path("in"), kDraft + kOldLine);
  const ProgramResult result = runConverter({path("in"), "NUL"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(listFolder(folder), Names{"in"});
}

TEST_F(WindowsProgramTest, NamesOutsideTheCodePage) {
  const std::string name = path("w\xC3\xB6rld \xE4\xB8\x96\xE7\x95\x8C.wrl");  // wörld 世界
  writeFile(name, kDraft + kOldLine);
  ProgramResult result = runConverter({name, name});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(name), kFinal + kNewLine);
  const std::string missing = path("\xC3\xB1o.wrl");  // ño
  result = runConverter({missing});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Cannot open file " + missing + " for reading\n");
}

TEST_F(WindowsProgramTest, EveryBytePassesThroughFiles) {
  // ^Z is no end of text here, and a word byte like any other.
  const std::string rest = "keys \x1a values\x1a\r\nrgb\nkeys\rShape { }\r\n\x1a";
  writeFile(path("w.wrl"), kDraft + rest);
  const ProgramResult result = runConverter({path("w.wrl"), path("w.wrl")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(path("w.wrl")),
            kFinal + "key \x1a values\x1a\r\ncolor\nkey\rShape { }\r\n\x1a");
}

// The exit code as a batch file reads it: 255 for the one-text form's
// failures, never -1, and 2 for a failed file of many.
TEST_F(WindowsProgramTest, FailuresEndWith255NotMinusOne) {
  writeFile(path("bad.wrl"), "#VRML V1.0 ascii\r\n");
  struct Case {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{path("missing.wrl")}, 255},
      {{path("bad.wrl")}, 255},
      {{"a", "b", "c"}, 255},
      {{"--in-place", path("bad.wrl")}, 0},  // a VRML 1.0 world is left, not a failure
      {{"--in-place", path("missing.wrl")}, 2},
      {{"--in-place"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    EXPECT_EQ(runConverter(c.arguments).status, c.status);
  }
}

}  // namespace
