/*
 * Runs parseCommandLine over a table of argument lists, one test a row, and compares all four
 * fields of the result.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ArgumentCase {
  std::vector<std::string> arguments;
  bool usage;
  bool verbose;
  const char* input;
  const char* output;
};

// Three words pass the count limit even without -v, and R is then ignored. With four, parsing
// stops before -v is looked at, so verbose is false in both usage rows.
const ArgumentCase kCases[] = {
    {{}, false, false, nullptr, nullptr},
    {{"-v"}, false, true, nullptr, nullptr},
    {{"P"}, false, false, "P", nullptr},
    {{"-v", "P"}, false, true, "P", nullptr},
    {{"P", "Q"}, false, false, "P", "Q"},
    {{"-v", "P", "Q"}, false, true, "P", "Q"},
    {{"P", "Q", "R"}, false, false, "P", "Q"},
    {{"P", "-v"}, false, false, "P", "-v"},
    {{"-V", "P"}, false, false, "-V", "P"},
    {{"-vv"}, false, false, "-vv", nullptr},
    {{"-"}, false, false, "-", nullptr},
    {{"-v", "-v"}, false, true, "-v", nullptr},
    {{"P", "Q", "R", "S"}, true, false, nullptr, nullptr},
    {{"-v", "P", "Q", "R"}, true, false, nullptr, nullptr},
};

// GoogleTest finds this overload by argument-dependent lookup and names a row by its words.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  for (const std::string& argument : c.arguments) *os << argument << ' ';
}

class CommandLineTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(CommandLineTest, ReadsTheTable) {
  const ArgumentCase& c = GetParam();
  // A writable copy, since argv takes char*; it must outlive line, whose paths point into it.
  std::vector<std::string> words = c.arguments;
  std::vector<char*> argv{const_cast<char*>("vrml-finalize")};
  for (std::string& word : words) argv.push_back(word.data());
  // Ends the array as main's argv ends; argc leaves it out, hence the size less one.
  argv.push_back(nullptr);
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  EXPECT_EQ(line.usage, c.usage);
  EXPECT_EQ(line.verbose, c.verbose);
  // Compares the characters, and counts two null pointers as equal.
  EXPECT_STREQ(line.inputPath, c.input);
  EXPECT_STREQ(line.outputPath, c.output);
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest, testing::ValuesIn(kCases));

}  // namespace
