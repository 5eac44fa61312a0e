// Standard output as the shell hands it over: a file opened for appending, a
// file opened at an offset without being emptied, a pipe that holds less
// than the output. The converted text lands where writing it would have put
// it, whichever way the kernel copies it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/gzip_bytes.h"
#include "tests/run_program.h"

namespace {

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// More than a megabyte: many times what a pipe holds.
const std::string kInput =
    "#VRML Draft #2 V2.0 utf8\n" + repeated("Color { rgb [ 1 0 0 ] }\n", 50000);
const std::string kOutput =
    "#VRML V2.0 utf8\n" + repeated("Color { color [ 1 0 0 ] }\n", 50000);

class StandardOutputTest : public testing::Test, protected ScratchFolder {
 protected:
  void SetUp() override { writeFile(folder + "/in.wrl", kInput); }
  // Runs the converter on in.wrl with `out` as its standard output; its exit
  // status, or -1.
  int convertTo(int out) {
    const pid_t child = fork();
    if (child == 0) {
      if (dup2(out, 1) < 0) _exit(126);
      const std::string input = folder + "/in.wrl";
      execConverter({input});
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST_F(StandardOutputTest, AppendsToAFileOpenedForAppending) {
  writeFile(folder + "/out", "earlier\n");
  const int out = open((folder + "/out").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(out, 0);
  EXPECT_EQ(convertTo(out), 0);
  close(out);
  EXPECT_TRUE(readFile(folder + "/out") == "earlier\n" + kOutput);
}

TEST_F(StandardOutputTest, WritesFromTheOffsetOfAFileThatWasNotEmptied) {
  const std::string old = std::string(kOutput.size() + 100, '#');
  writeFile(folder + "/out", old);
  const int out = open((folder + "/out").c_str(), O_RDWR);
  ASSERT_GE(out, 0);
  ASSERT_EQ(lseek(out, 10, SEEK_SET), 10);
  EXPECT_EQ(convertTo(out), 0);
  EXPECT_EQ(lseek(out, 0, SEEK_CUR), static_cast<off_t>(10 + kOutput.size()));
  close(out);
  EXPECT_TRUE(readFile(folder + "/out") == old.substr(0, 10) + kOutput + old.substr(0, 90));
}

TEST_F(StandardOutputTest, FillsAPipeManyTimesOver) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    close(ends[1]);
    const int out = open((folder + "/piped").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char block[4096];
    ssize_t got;
    while ((got = read(ends[0], block, sizeof block)) > 0) {
      if (write(out, block, static_cast<size_t>(got)) != got) _exit(1);
    }
    _exit(got == 0 && close(out) == 0 ? 0 : 1);
  }
  close(ends[0]);
  EXPECT_EQ(convertTo(ends[1]), 0);
  close(ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(readFile(folder + "/piped") == kOutput);
}

// A compressed world is never written to a terminal, as gzip refuses too;
// a plain one is, and a compressed one to a pipe or file is.
TEST_F(StandardOutputTest, CompressedOutputNeverToATerminal) {
  writeFile(folder + "/w.wrz", gzipBytes("#VRML Draft #2 V2.0 utf8\nkeys\n"));
  writeFile(folder + "/w.wrl", "#VRML Draft #2 V2.0 utf8\nkeys\n");
  struct Case {
    const char* input;
    std::string screen;  // what the terminal shows, line ends as it turns them
    int status;
  } cases[] = {
      {"w.wrz",
       "vrml-finalize: compressed data not written to a terminal;"
       " name an output file or redirect standard output\r\n",
       255},
      {"w.wrl", "#VRML V2.0 utf8\r\nkey\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    int master = -1, slave = -1;
    ASSERT_TRUE(openTerminal(&master, &slave));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(slave, 1);
      dup2(slave, 2);
      execConverter({folder + "/" + c.input});
    }
    close(slave);
    std::string screen;
    char block[4096];
    for (ssize_t got; (got = read(master, block, sizeof block)) > 0;) {
      screen.append(block, static_cast<size_t>(got));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    EXPECT_EQ(screen, c.screen);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
  // Not a terminal: written.
  const int out = open((folder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out, 1);
    execConverter({folder + "/w.wrz"});
  }
  close(out);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(gunzipBytes(readFile(folder + "/out")), "#VRML V2.0 utf8\nkey\n");
}

}  // namespace
