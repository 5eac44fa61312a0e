// Whole-program cases with faults injected into single system calls by
// strace: every failure and every signal leaves the output as it was and no
// file of ours behind. Skipped where strace is missing or cannot trace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_program.h"

namespace {

using Names = std::vector<std::string>;

// One fault: the `occurrence`-th call among `calls` (a comma-separated list
// of system calls) whose traced line holds `needle` gets `action`. The
// needle's "@" stands for the folder of the world; an empty needle hits
// every call.
struct Injection {
  const char* calls;
  const char* needle;
  int occurrence;
  const char* action;  // such as "error=ENOSPC" or "signal=SIGTERM"
};

struct FaultCase {
  const char* name;
  std::vector<Injection> injections;
  int status;
  const char* err;  // "@" stands for the world's path
  bool converted;   // the world holds the new text afterwards, else the old
  bool unnamedOnly = false;  // about naming a spool that had no name
};

constexpr const char* kUnnamed = "O_TMPFILE";
constexpr const char* kHidden = "@/.vrml-finalize";  // the spool under its hidden name
#if VRML_UNNAMED_SPOOLS
constexpr const char* kSpool = "@/#";  // the unnamed spool, as strace -y shows it
constexpr const char* kSpoolCreation = kUnnamed;
#else
// Without unnamed files the spool has its hidden name from the start.
constexpr const char* kSpool = kHidden;
constexpr const char* kSpoolCreation = kHidden;
#endif
constexpr const char* kReads = "read,readv,pread64";
constexpr const char* kWrites = "write,writev,pwrite64";
constexpr const char* kSpoolFull = "Cannot write temp file.  Are you out of disk space?\n";
constexpr const char* kCannotWrite = "Cannot write file @\n";
// Dropped where spools have a name from the start anyway.
const Injection kNoUnnamedFiles = {"openat", kUnnamed, 1, "error=EOPNOTSUPP"};
// The output's folder refuses the spool as a folder one may not write does.
const Injection kNoSpoolInFolder = {"openat", kUnnamed, 1, "error=EACCES"};

const FaultCase kFaultCases[] = {
    {"SpoolWriteFails", {{kWrites, kSpool, 1, "error=ENOSPC"}}, 255, kSpoolFull, false},
    {"LaterSpoolWriteFails", {{kWrites, kSpool, 3, "error=EIO"}}, 255, kSpoolFull, false},
    {"InputReadFails", {{kReads, "@/w.wrl", 2, "error=EIO"}}, 255, "Cannot read file @\n", false},
    {"SpoolCannotBeCreated", {{"openat", kSpoolCreation, 1, "error=ENOSPC"}}, 255,
     "Cannot open temp file.  Are you out of disk space?\n", false},
    {"ModeCannotBeSet", {{"fchmod", "", 0, "error=EIO"}}, 255, kCannotWrite, false},
    {"LinkFails", {{"linkat", "", 0, "error=EMLINK"}}, 255, kCannotWrite, false, true},
    {"SpoolCloseFails", {{"close", kSpool, 1, "error=EIO"}}, 255, kCannotWrite, false},
    {"RenameFails", {{"rename,renameat,renameat2", "", 0, "error=EXDEV"}}, 255, kCannotWrite,
     false},
    {"HiddenSpoolWhereUnnamedFilesFail", {kNoUnnamedFiles}, 0, "", true},
    {"HiddenSpoolWriteFails", {kNoUnnamedFiles, {kWrites, kHidden, 2, "error=ENOSPC"}}, 255,
     kSpoolFull, false},
    {"HiddenSpoolCloseFails", {kNoUnnamedFiles, {"close", kHidden, 1, "error=EIO"}}, 255,
     kCannotWrite, false},
    {"HiddenSpoolRenameFails",
     {kNoUnnamedFiles, {"rename,renameat,renameat2", "", 0, "error=EXDEV"}}, 255, kCannotWrite,
     false},
    {"SigintWhileWritingHiddenSpool", {kNoUnnamedFiles, {kWrites, kHidden, 2, "signal=SIGINT"}},
     128 + SIGINT, "", false},
    {"SigtermWhileWritingHiddenSpool",
     {kNoUnnamedFiles, {kWrites, kHidden, 2, "signal=SIGTERM"}}, 128 + SIGTERM, "", false},
    {"SighupWhileWritingHiddenSpool", {kNoUnnamedFiles, {kWrites, kHidden, 2, "signal=SIGHUP"}},
     128 + SIGHUP, "", false},
    {"SigpipeWhileWritingHiddenSpool",
     {kNoUnnamedFiles, {kWrites, kHidden, 2, "signal=SIGPIPE"}}, 128 + SIGPIPE, "", false},
    // The hidden spool's lock held by another in the instant after the
    // spool is made, as a sweep by another run would: made again under the
    // next name. A file system without locks: the spool goes unlocked.
    {"HiddenSpoolLockTakenByASweep", {kNoUnnamedFiles, {"flock", kHidden, 1, "error=EAGAIN"}}, 0,
     "", true},
    {"HiddenSpoolWithoutLocks", {kNoUnnamedFiles, {"flock", "", 0, "error=ENOLCK"}}, 0, "", true},
    {"SigtermWhileNamingSpool", {{"linkat", "", 0, "signal=SIGTERM"}}, 128 + SIGTERM, "", false,
     true},
    {"SigtermWhileRenaming", {{"rename,renameat,renameat2", "", 0, "signal=SIGTERM"}},
     128 + SIGTERM, "", true},
    // The folder refuses the spool, so the text is written over the file
    // directly: a failure there puts the old text and length back; a stop
    // waits for the whole text.
    {"DirectWriteReservationFails",
     {kNoSpoolInFolder, {"fallocate", "@/w.wrl", 1, "error=ENOSPC"}}, 255, kCannotWrite, false,
     true},
    {"DirectWriteCutFails", {kNoSpoolInFolder, {"ftruncate", "@/w.wrl", 1, "error=EIO"}}, 255,
     kCannotWrite, false, true},
    {"SigtermWhileReservingForDirectWrite",
     {kNoSpoolInFolder, {"fallocate", "@/w.wrl", 1, "signal=SIGTERM"}}, 128 + SIGTERM, "", true,
     true},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool isOneOf(const std::string& name, const std::string& list) {
  return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

// Turns `injection` into strace's "-e inject=" argument, counting the calls
// in `trace` (the output of strace -y -o) to find when the wanted call comes;
// empty if it never comes.
std::string injectArgument(const Injection& injection, const std::string& trace,
                           const std::string& folder) {
  if (injection.occurrence == 0) {
    return std::string("inject=") + injection.calls + ":" + injection.action + ":when=1+";
  }
  const std::string needle = replaceAll(injection.needle, "@", folder);
  std::istringstream lines(trace);
  std::string line;
  std::vector<std::pair<std::string, int>> counts;
  int found = 0;
  while (std::getline(lines, line)) {
    const size_t parenthesis = line.find('(');
    if (parenthesis == std::string::npos) continue;
    const std::string name = line.substr(0, parenthesis);
    if (!isOneOf(name, injection.calls)) continue;
    int count = 1;
    for (auto& seen : counts) {
      if (seen.first == name) count = ++seen.second;
    }
    if (count == 1) counts.emplace_back(name, 1);
    if (line.find(needle) != std::string::npos && ++found == injection.occurrence) {
      return "inject=" + name + ":" + injection.action + ":when=" + std::to_string(count);
    }
  }
  return "";
}

// strace in front of the converter, tracing with descriptor paths into
// `trace`. LeakSanitizer cannot work under ptrace, so the sanitizer build
// runs without it here.
std::vector<std::string> straceCommand(const std::string& trace) {
  return {"strace", "-qq", "-y", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", trace};
}

bool straceWorks(const std::string& folder) {
  const std::string command =
      "strace -qq -o '" + folder + "/probe' true >'" + folder + "/probe.out' 2>&1";
  return std::system(command.c_str()) == 0;
}

class FaultTest : public testing::TestWithParam<FaultCase>, protected ScratchFolder {
 protected:
  void SetUp() override {
    if (!straceWorks(folder)) GTEST_SKIP() << "strace is missing or cannot trace here";
    mkdir(path("world").c_str(), 0755);
    mkdir(path("tmp").c_str(), 0755);
    options.tmpdir = path("tmp");
  }
  // Runs the in-place conversion of a fresh world under strace.
  ProgramResult runTraced(const std::vector<std::string>& injections) {
    writeFile(world(), oldText);
    chmod(world().c_str(), 0640);
    options.wrapper = straceCommand(path("trace"));
    for (const std::string& injection : injections) {
      options.wrapper.push_back("-e");
      options.wrapper.push_back(injection);
    }
    return runConverter({world(), world()}, options);
  }
  std::string world() const { return path("world") + "/w.wrl"; }
  std::string oldText;
  ProgramOptions options;
};

TEST_P(FaultTest, LeavesTheWorldWholeAndNothingBehind) {
  const FaultCase& c = GetParam();
  if (c.unnamedOnly && !VRML_UNNAMED_SPOOLS) {
    GTEST_SKIP() << "this build makes no unnamed spools: they have a name from the start";
  }
  // Large enough for several reads and writes of any buffer size we use.
  oldText = "#VRML Draft #2 V2.0 utf8\n";
  std::string newText = "#VRML V2.0 utf8\n";
  for (int i = 0; i < 100000; ++i) {
    oldText += "DEF K" + std::to_string(i) + " ScalarInterpolator { keys [ 0 1 ] }\n";
    newText += "DEF K" + std::to_string(i) + " ScalarInterpolator { key [ 0 1 ] }\n";
  }
  // Each fault is placed by a trace of the run with the faults before it.
  std::vector<std::string> arguments;
  for (const Injection& injection : c.injections) {
    if (!VRML_UNNAMED_SPOOLS && injection.needle == kUnnamed) continue;
    runTraced(arguments);
    arguments.push_back(injectArgument(injection, readFile(path("trace")), path("world")));
    ASSERT_NE(arguments.back(), "") << "no " << injection.calls << " call on " << injection.needle;
  }
  const ProgramResult result = runTraced(arguments);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, replaceAll(c.err, "@", world()));
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(readFile(world()) == (c.converted ? newText : oldText)) << "a cut or mixed file";
  EXPECT_EQ(fileMode(world()), S_IFREG | 0640);
  EXPECT_EQ(listFolder(path("world")), Names{"w.wrl"});
  EXPECT_EQ(listFolder(path("tmp")), Names{});
}

INSTANTIATE_TEST_SUITE_P(Program, FaultTest, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StandardOutputFault, WriteErrorIsReported) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  if (!straceWorks(folder)) GTEST_SKIP() << "strace is missing or cannot trace here";
  writeFile(folder + "/in", "#VRML Draft #2 V2.0 utf8\nShape { }\n");
  ProgramOptions options;
  options.stdoutPath = folder + "/out";
  options.wrapper = straceCommand(folder + "/trace");
  ProgramResult result = runConverter({folder + "/in"}, options);
  ASSERT_EQ(result.status, 0);
  const Injection fault = {"write,writev,sendfile,splice,copy_file_range", "@/out", 1,
                           "error=EIO"};
  const std::string argument = injectArgument(fault, readFile(folder + "/trace"), folder);
  ASSERT_NE(argument, "");
  options.wrapper.insert(options.wrapper.end(), {"-e", argument});
  result = runConverter({folder + "/in"}, options);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "Cannot write standard output\n");
}

// -o: an original written to or swapped while it is read into the copy is
// left out of the copy, and the run says why; a rerun copies it as it is
// then. The run is held in its first write into the copy (or the kernel
// copy) by strace while the original changes.
TEST(CopyFault, OriginalChangedWhileReadIsNotCopied) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  if (!straceWorks(folder)) GTEST_SKIP() << "strace is missing or cannot trace here";
  std::string world = "#VRML Draft #2 V2.0 utf8\n";
  while (world.size() < 4 << 20) world += "DEF K ScalarInterpolator { keys [ 0 1 ] }\n";
  const std::string notes(4 << 20, 'n');
  struct Case {
    const char* name;
    const char* file;
    const char* calls;  // the run is held in the first of these
    bool swap;          // another file renamed over it, else bytes appended
    const char* why;
  } const cases[] = {
      {"world appended to", "w.wrl", "write,pwrite64", false,
       "changed while it was read; not copied, left for the next run"},
      {"world swapped", "w.wrl", "write,pwrite64", true,
       "replaced by another file or a link during the run; not copied"},
      {"other file appended to", "notes.txt", "copy_file_range,sendfile,write", false,
       "changed while it was read; not copied, left for the next run"},
      {"other file swapped", "notes.txt", "copy_file_range,sendfile,write", true,
       "replaced by another file or a link during the run; not copied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeFolder(folder + "/tree");
    removeFolder(folder + "/out");
    mkdir((folder + "/tree").c_str(), 0755);
    const std::string original = folder + "/tree/" + c.file;
    writeFile(original, c.file[0] == 'w' ? world : notes);
    ProgramOptions options;
    options.wrapper = {"strace", "-qq", "-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
                       "-e", std::string("inject=") + c.calls + ":delay_enter=1500000:when=1"};
    std::thread meddler([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      if (c.swap) {
        writeFile(original + ".new", "#VRML V2.0 utf8\n# swapped in\n");
        rename((original + ".new").c_str(), original.c_str());
      } else {
        std::FILE* file = std::fopen(original.c_str(), "ab");
        if (file != nullptr) {
          std::fputs("# appended\n", file);
          std::fclose(file);
        }
      }
    });
    const ProgramResult result = runConverter({"-q", "-o", folder + "/out", folder + "/tree"}, options);
    meddler.join();
    // Under strace the program is named by its whole path.
    const std::string message = ": " + original + ": " + c.why + "\n";
    EXPECT_TRUE(result.err.size() >= message.size() &&
                result.err.compare(result.err.size() - message.size(), message.size(), message) == 0 &&
                result.err.find('\n') == result.err.size() - 1)
        << result.err;
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(listFolder(folder + "/out"), Names{});
    // A rerun copies it as it now is.
    const ProgramResult rerun = runConverter({"-q", "-o", folder + "/out", folder + "/tree"});
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(listFolder(folder + "/out"), Names{c.file});
  }
}

// The last look at the file that was read and the rename that replaces it
// are neighbours: no other call of that thread comes between them, so a
// writer or a swap has only the rename's own instant to fall into.
TEST(ReplacementOrder, TheLastCheckComesRightBeforeTheRename) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  if (!straceWorks(folder)) GTEST_SKIP() << "strace is missing or cannot trace here";
  mkdir((folder + "/tree").c_str(), 0755);
  writeFile(folder + "/tree/w.wrl", "#VRML Draft #2 V2.0 utf8\nSwitch { choices [ ] }\n");
  ProgramOptions options;
  options.wrapper = straceCommand(folder + "/trace");
  options.wrapper.insert(options.wrapper.begin() + 1, "-f");
  const ProgramResult result = runConverter({"-i", "-j", "1", folder + "/tree"}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  // Lines of strace -f: the thread's number, then the call, or the end of
  // a call that another thread's line cut in two.
  std::istringstream lines(readFile(folder + "/trace"));
  std::map<std::string, std::string> lastOf;
  std::string line, before;
  while (std::getline(lines, line)) {
    const std::string thread = line.substr(0, line.find(' '));
    if (line.find("rename") != std::string::npos && line.find("/tree>, \"w.wrl\"") != std::string::npos) {
      before = lastOf[thread];
      break;
    }
    if (line.find(" resumed>") != std::string::npos) {
      lastOf[thread] += line;
    } else {
      lastOf[thread] = line;
    }
  }
  ASSERT_NE(before, "") << "no rename to w.wrl traced";
  EXPECT_TRUE(before.find("stat") != std::string::npos && before.find("\"w.wrl\"") != std::string::npos)
      << "the call before the rename: " << before;
}

}  // namespace
