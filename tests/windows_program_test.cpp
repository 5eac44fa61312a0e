// Whole-program cases of what Windows has: a kill at any point and Ctrl-Break
// leave the old text or the new one and no spool; a read-only output is left
// alone; a device is written; names outside the code page; every byte of a
// file passes, CR LF, lone LF and ^Z included.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

// -o is refused on Windows before anything is made.
TEST_F(WindowsProgramTest, CopyOfATreeIsRefused) {
  writeFile(path("in.wrl"), kDraft + kOldLine);
  const ProgramResult result = runConverter({"-o", path("out"), path("in.wrl")});
  EXPECT_EQ(result.err, "vrml-finalize: -o: copies of trees are not made on this system\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(listFolder(folder), Names{"in.wrl"});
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
