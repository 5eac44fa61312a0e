// Whole-program cases with faults injected into single system calls by
// strace: every failure and every signal leaves the output as it was and no
// file of ours behind. Skipped where strace is missing or cannot trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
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
  // --in-place (-j 1, one thread to trace) rather than the one-text form
  // with the world as both input and output: only --in-place exchanges the
  // spool with the file it read. Its err's "%" stands for the program's
  // name as the messages give it.
  bool inPlace = false;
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
// --in-place: the spool and the world exchanged, and the first look at the
// spool's name after that, as strace -y shows their folder and name.
constexpr const char* kExchange = "RENAME_EXCHANGE";
constexpr const char* kSpoolName = "@>, \".vrml-finalize";
constexpr const char* kConverted = "1 converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n";
constexpr const char* kOneFailed = "0 converted, 0 already final, 0 not draft worlds, 0 skipped, 1 failed\n";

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
#if VRML_EXCHANGES_NAMES
    // A spool named from the start gets the exchange's name by a rename.
    {"HiddenSpoolExchanged", {kNoUnnamedFiles}, 0, kConverted, true, false, true},
    // A file system or kernel without the exchange: renamed over, as ever.
    {"ExchangeUnsupportedByTheFileSystem", {{"renameat2", kExchange, 1, "error=EINVAL"}}, 0,
     kConverted, true, false, true},
    {"ExchangeUnknownToTheKernel", {{"renameat2", kExchange, 1, "error=ENOSYS"}}, 0, kConverted,
     true, false, true},
    {"ExchangeFails", {{"renameat2", kExchange, 1, "error=EIO"}}, 2,
     "%: @: Input/output error\n0 converted, 0 already final, 0 not draft worlds, 0 skipped, 1 failed\n",
     false, false, true},
    // What the exchange put under the spool's name cannot be looked at: it
    // is put back under the world's name, the new text going.
    {"LookAfterTheExchangeFails", {{"newfstatat", kSpoolName, 1, "error=EIO"}}, 2,
     "%: @: Input/output error\n0 converted, 0 already final, 0 not draft worlds, 0 skipped, 1 failed\n",
     false, true, true},
    // The stop waits for the file, as for any file --in-place has begun.
    {"SigtermWhileExchanging", {{"renameat2", kExchange, 1, "signal=SIGTERM"}}, 128 + SIGTERM,
     "1 converted, 0 already final, 0 not draft worlds, 0 skipped, 0 failed\n"
     "%: interrupted; the files not reached are as they were\n",
     true, false, true},
#endif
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

// The program's name in its messages under strace: its path, or the name
// the emulator gives it.
std::string tracedName() {
  return std::string(VRML_EMULATOR).empty() ? VRML_FINALIZE_BINARY : "vrml-finalize";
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
  ProgramResult runTraced(const std::vector<std::string>& injections, bool inPlace) {
    writeFile(world(), oldText);
    chmod(world().c_str(), 0640);
    options.wrapper = straceCommand(path("trace"));
    for (const std::string& injection : injections) {
      options.wrapper.push_back("-e");
      options.wrapper.push_back(injection);
    }
    if (inPlace) return runConverter({"-i", "-j", "1", world()}, options);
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
    runTraced(arguments, c.inPlace);
    arguments.push_back(injectArgument(injection, readFile(path("trace")), path("world")));
    ASSERT_NE(arguments.back(), "") << "no " << injection.calls << " call on " << injection.needle;
  }
  const ProgramResult result = runTraced(arguments, c.inPlace);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, replaceAll(replaceAll(c.err, "@", world()), "%", tracedName()));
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
// copy) by strace while the original changes, once the run has opened it.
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
    bool timeBack = false;  // bytes written over in place, the time put back
  } const cases[] = {
      {"world appended to", "w.wrl", "write,pwrite64", false,
       "changed while it was read; not copied, left for the next run"},
      {"world swapped", "w.wrl", "write,pwrite64", true,
       "replaced by another file or a link during the run; not copied"},
      {"other file appended to", "notes.txt", "copy_file_range,sendfile,write", false,
       "changed while it was read; not copied, left for the next run"},
      {"other file swapped", "notes.txt", "copy_file_range,sendfile,write", true,
       "replaced by another file or a link during the run; not copied"},
      {"world written over, its time put back", "w.wrl", "write,pwrite64", false,
       "changed while it was read; not copied, left for the next run", true},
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
                       "-e", std::string("inject=") + c.calls + ":delay_enter=2000000:when=1"};
    // The change comes once the run has opened the original (and then soon
    // waits in its first write), however slow its start.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, original.c_str(), IN_OPEN), 0);
    std::thread meddler([&] {
      pollfd ready = {watch, POLLIN, 0};
      if (poll(&ready, 1, 20000) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (c.timeBack) {
        struct stat before;
        const int fd = open(original.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &before) != 0) return;
        (void)!pwrite(fd, "#ZZZZ\n", 6, before.st_size - 100);
        close(fd);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        utimensat(AT_FDCWD, original.c_str(), times, 0);
      } else if (c.swap) {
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
    close(watch);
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

#if VRML_EXCHANGES_NAMES
const std::string kDraft = "#VRML Draft #2 V2.0 utf8\nSwitch { whichChild 0 choices [ ] }\n";
const std::string kFinal = "#VRML V2.0 utf8\nSwitch { whichChoice 0 choice [ ] }\n";

// A writer let loose in the instant between the last look at a file and
// its replacement, an instant that strace stretches to half a second by holding
// back the call that replaces the file: a watcher on the folder (inotify)
// sees the spool take its hidden name, the step before that look, waits a
// tenth of a second, and then swaps another file in under the world's name
// or appends a record to the world. Neither may be lost: the run leaves
// the world as the writer made it, and says so.
TEST(ReplacementRace, AWriterAfterTheLastLookIsNotLost) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  if (!straceWorks(folder)) GTEST_SKIP() << "strace is missing or cannot trace here";
  const std::string tree = folder + "/tree", world = tree + "/w.wrl", other = tree + "/other";
  const std::string swappedIn = "# swapped in\n", record = "# record\n";
  const struct {
    const char* name;
    std::function<void()> write;
    std::string afterwards;
    std::string reason;
  } writers[] = {
      {"a file swapped in",
       [&] {
         writeFile(other, swappedIn);
         rename(other.c_str(), world.c_str());
       },
       swappedIn,
       "replaced by another file or a link during the run; left as it is"},
      {"a record appended",
       [&] {
         const int fd = open(world.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         if (fd >= 0 && write(fd, record.data(), record.size()) == ssize_t(record.size())) close(fd);
       },
       kDraft + record, "changed while it was converted; left for the next run"},
  };
  ProgramOptions options;
  options.wrapper = straceCommand(folder + "/trace");
  options.wrapper.insert(options.wrapper.end(),
                         {"-e", "inject=rename,renameat,renameat2:delay_enter=500000:when=1+"});
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    removeFolder(tree);
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    writeFile(world, kDraft);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tree.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    bool wrote = false;
    std::thread watcher([&] {
      alignas(inotify_event) char events[4096];
      pollfd ready{watch, POLLIN, 0};
      while (!wrote && poll(&ready, 1, 20000) == 1) {
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got && !wrote;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::strncmp(event->name, ".vrml-finalize-", 15) == 0) {
            usleep(100000);
            writer.write();
            wrote = true;
          }
          at += ssize_t(sizeof *event + event->len);
        }
      }
    });
    const ProgramResult result = runConverter({"-i", "-j", "1", world}, options);
    watcher.join();
    close(watch);
    ASSERT_TRUE(wrote) << "no spool was named: " << result.err;
    EXPECT_EQ(readFile(world), writer.afterwards) << "the writer's work was lost";
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, tracedName() + ": " + world + ": " + writer.reason +
                              "\n0 converted, 0 already final, 0 not draft worlds, 0 skipped, 1 failed\n");
    EXPECT_EQ(listFolder(tree), Names{"w.wrl"});
  }
}

// The same writer against the first form, replacing a file or making a new
// one: what the writer put under the output's name in the instant after the
// last look stays, and the run fails with a word on it.
TEST(ReplacementRace, AWriterAfterTheLastLookIsNotLostInTheFirstForm) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  if (!straceWorks(folder)) GTEST_SKIP() << "strace is missing or cannot trace here";
  const std::string tree = folder + "/tree", world = tree + "/w.wrl", other = tree + "/other";
  const std::string input = folder + "/in.wrl";
  const std::string swappedIn = "# swapped in\n", record = "# record\n";
  const std::string swapped = "replaced by another file or a link during the run; left as it is";
  const auto swap = [&] {
    writeFile(other, swappedIn);
    rename(other.c_str(), world.c_str());
  };
  const struct {
    const char* name;
    std::string inputPath;  // the world itself, or another file
    bool worldThere;        // w.wrl there before the run
    std::function<void()> write;
    std::string afterwards;
    std::string reason;
  } cases[] = {
      {"in place, a file swapped in", world, true, swap, swappedIn, swapped},
      {"in place, a record appended", world, true,
       [&] {
         const int fd = open(world.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         if (fd >= 0 && write(fd, record.data(), record.size()) == ssize_t(record.size())) close(fd);
       },
       kDraft + record, "changed while it was converted; left for the next run"},
      {"a new output, a file put there", input, false, swap, swappedIn, swapped},
  };
  ProgramOptions options;
  options.wrapper = straceCommand(folder + "/trace");
  options.wrapper.insert(options.wrapper.end(),
                         {"-e", "inject=rename,renameat,renameat2:delay_enter=500000:when=1+"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeFolder(tree);
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    writeFile(input, kDraft);
    if (c.worldThere) writeFile(world, kDraft);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, tree.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    bool wrote = false;
    std::thread watcher([&] {
      alignas(inotify_event) char events[4096];
      pollfd ready{watch, POLLIN, 0};
      while (!wrote && poll(&ready, 1, 20000) == 1) {
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got && !wrote;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::strncmp(event->name, ".vrml-finalize-", 15) == 0) {
            usleep(100000);
            c.write();
            wrote = true;
          }
          at += ssize_t(sizeof *event + event->len);
        }
      }
    });
    const ProgramResult result = runConverter({c.inputPath, world}, options);
    watcher.join();
    close(watch);
    ASSERT_TRUE(wrote) << "no spool was named: " << result.err;
    EXPECT_EQ(readFile(world), c.afterwards) << "the writer's work was lost";
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "Cannot write file " + world + "\n" + tracedName() + ": " + world + ": " +
                              c.reason + "\n");
    EXPECT_EQ(listFolder(tree), Names{"w.wrl"});
  }
}

// A kill -9 right after the exchange leaves the old text under the spool's
// hidden name, the new text under the world's; the next run removes it.
TEST(ReplacementRace, AKillAfterTheExchangeLeavesOnlyTheOldTextForTheNextRun) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.folder;
  if (!straceWorks(folder)) GTEST_SKIP() << "strace is missing or cannot trace here";
  const std::string tree = folder + "/tree", world = tree + "/w.wrl";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  writeFile(world, kDraft);
  ProgramOptions options;
  options.wrapper = straceCommand(folder + "/trace");
  ProgramResult result = runConverter({"-i", "-j", "1", world}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  // Killed as it removes the old text, the last step.
  const Injection kill = {"unlink,unlinkat", kSpoolName, 1, "signal=SIGKILL"};
  const std::string argument = injectArgument(kill, readFile(folder + "/trace"), tree);
  ASSERT_NE(argument, "");
  writeFile(world, kDraft);
  options.wrapper.insert(options.wrapper.end(), {"-e", argument});
  result = runConverter({"-i", "-j", "1", world}, options);
  ASSERT_EQ(result.status, 128 + SIGKILL) << result.err;
  EXPECT_EQ(readFile(world), kFinal);
  const Names left = listFolder(tree);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(readFile(tree + "/" + left[0]), kDraft) << left[0];
  result = runConverter({"-i", tree});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "0 converted, 1 already final, 0 not draft worlds, 0 skipped, 0 failed, "
            "1 spool of killed runs removed\n");
  EXPECT_EQ(listFolder(tree), Names{"w.wrl"});
}
#endif

}  // namespace
