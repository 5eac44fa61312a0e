/*
 * Runs the command-line parser over two tables of argument lists and holds the manual page to the
 * option table. Each parser test turns a row into an argv like the one main receives, calls
 * parseCommandLine once and compares the result with the row's expectations. The first table
 * covers forms, paths, numbers and the wording of usage errors; the second covers the many-file
 * flags and which form a usage error belongs to. The manual tests read the page named by
 * VRML_MANUAL_PAGE, first comparing two sections whole, then looking up each option's tag built
 * here from its names.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// One argument list, without the program name, and what parsing it must give. Every field is
// compared for every row, so a usage-error or help row also states that paths stay empty and the
// input null.
struct ArgumentCase {
  Words arguments;
  Mode mode;
  // Holds on errors too: `-vx` sets it before the unknown `x` is met, so that row expects true.
  bool verbose;
  // 0 means no number was set. A refused line leaves it at 0 as well, even for `-j 2 P`, where the
  // number itself is valid.
  int jobs;
  // Null stands for a standard stream and differs from an empty string, since EXPECT_STREQ treats
  // a null as equal to nothing but another null.
  const char* input;  // one-text form
  const char* output;   // -o: its folder
  Words paths;          // the other forms
  // Empty where the line is accepted; otherwise the whole message, compared exactly.
  std::string problem;  // usage errors
};

// Bundled letters are read left to right, and one that takes a value takes the rest of its word:
// `-vij2` is -v, -i and -j with 2, and `-voOUT` is -v and -o with OUT. A long name may be cut
// short while it fits one option: `--verb` is --verbose, but `--ver` also begins --version and is
// refused. Repeated paths are kept as given, and --diff without a path reads `-`.
const ArgumentCase kCases[] = {
    // The one-text form, with -v anywhere before `--` and `-` for a stream.
    {{}, Mode::kOneText, false, 0, nullptr, nullptr, {}, ""},
    {{"-v"}, Mode::kOneText, true, 0, nullptr, nullptr, {}, ""},
    {{"-v", "P", "Q"}, Mode::kOneText, true, 0, "P", "Q", {}, ""},
    {{"P", "-v"}, Mode::kOneText, true, 0, "P", nullptr, {}, ""},
    {{"P", "-v", "Q"}, Mode::kOneText, true, 0, "P", "Q", {}, ""},
    {{"-", "Q"}, Mode::kOneText, false, 0, nullptr, "Q", {}, ""},
    {{"P", "-"}, Mode::kOneText, false, 0, "P", nullptr, {}, ""},
    {{"--", "-v"}, Mode::kOneText, false, 0, "-v", nullptr, {}, ""},
    {{"-v", "--", "-v", "--"}, Mode::kOneText, true, 0, "-v", "--", {}, ""},
    {{"--verbose", "P"}, Mode::kOneText, true, 0, "P", nullptr, {}, ""},
    {{"--verb", "P"}, Mode::kOneText, true, 0, "P", nullptr, {}, ""},
    // A third path would be silently dropped: refused.
    {{"P", "Q", "R"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "at most two paths: an input and an output"},
    {{"-v", "P", "Q", "R"}, Mode::kUsage, true, 0, nullptr, nullptr, {}, "at most two paths: an input and an output"},
    // The forms for many files.
    {{"-i", "A", "B", "C"}, Mode::kInPlace, false, 0, nullptr, nullptr, {"A", "B", "C"}, ""},
    {{"A", "--in-place", "-j", "3", "B"}, Mode::kInPlace, false, 3, nullptr, nullptr, {"A", "B"}, ""},
    {{"-vij2", "A"}, Mode::kInPlace, true, 2, nullptr, nullptr, {"A"}, ""},
    {{"--jobs=7", "-i", "--", "-j"}, Mode::kInPlace, false, 7, nullptr, nullptr, {"-j"}, ""},
    {{"--jobs", "1", "--in", "A"}, Mode::kInPlace, false, 1, nullptr, nullptr, {"A"}, ""},
    {{"A", "--check", "A"}, Mode::kCheck, false, 0, nullptr, nullptr, {"A", "A"}, ""},
    {{"--check", "-"}, Mode::kCheck, false, 0, nullptr, nullptr, {"-"}, ""},
    {{"--diff"}, Mode::kDiff, false, 0, nullptr, nullptr, {"-"}, ""},
    {{"-v", "--diff", "A", "-"}, Mode::kDiff, true, 0, nullptr, nullptr, {"A", "-"}, ""},
    {{"--diff", "--diff", "A"}, Mode::kDiff, false, 0, nullptr, nullptr, {"A"}, ""},
    {{"-o", "OUT", "A", "B"}, Mode::kCopy, false, 0, nullptr, "OUT", {"A", "B"}, ""},
    {{"A", "--output-dir=OUT", "-vj3"}, Mode::kCopy, true, 3, nullptr, "OUT", {"A"}, ""},
    {{"-voOUT", "--", "-o"}, Mode::kCopy, true, 0, nullptr, "OUT", {"-o"}, ""},
    // Help and version win over everything else but a wrong option.
    {{"P", "Q", "R", "--help"}, Mode::kHelp, false, 0, nullptr, nullptr, {}, ""},
    {{"-vh"}, Mode::kHelp, true, 0, nullptr, nullptr, {}, ""},
    {{"--version", "--check"}, Mode::kVersion, false, 0, nullptr, nullptr, {}, ""},
    {{"--", "--help"}, Mode::kOneText, false, 0, "--help", nullptr, {}, ""},
    // Usage errors, each with what is wrong.
    {{"-x"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "unknown option -x"},
    {{"-vx", "P"}, Mode::kUsage, true, 0, nullptr, nullptr, {}, "unknown option -x"},
    {{"-V"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "unknown option -V"},
    {{"P", "--bogus"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "unknown option --bogus"},
    {{"--ver"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "ambiguous option --ver"},
    {{"--help=yes"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "--help takes no value"},
    {{"-i", "A", "--jobs"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "--jobs needs a value"},
    {{"-i", "A", "-j"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "-j needs a value"},
    {{"-i", "-j", "0", "A"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "-j wants a number of files from 1 to 1024, not '0'"},
    {{"-i", "-j", "1025", "A"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "-j wants a number of files from 1 to 1024, not '1025'"},
    {{"-i", "-j", "2x", "A"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "-j wants a number of files from 1 to 1024, not '2x'"},
    // What the user typed is shown as names are: control bytes never reach the terminal raw.
    {{"-i", "-j", "2\x1b]0;x\a", "A"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "-j wants a number of files from 1 to 1024, not '2'$'\\033'']0;x'$'\\a'"},
    {{"P", "--\x1b]0;x"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "unknown option '--'$'\\033'']0;x'"},
    {{"-\x9b"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "unknown option '-'$'\\233'"},
    {{"-j", "2", "P"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "-j goes with --in-place, -o, --check or --diff"},
    {{"-i", "--diff", "A"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "--in-place, -o, --check and --diff exclude each other"},
    {{"-i"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "--in-place needs a path"},
    {{"-i", "A", "-"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "standard input cannot be converted in place"},
    {{"--check"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "--check needs a path"},
    {{"-o", "OUT"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "-o needs a path to copy"},
    {{"-o", "", "A"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "-o needs a folder"},
    {{"A", "-o"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "-o needs a value"},
    {{"-o", "OUT", "A", "-"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "standard input cannot be copied into a folder"},
    {{"-o", "OUT", "-i", "A"}, Mode::kUsage, false, 0, nullptr, nullptr, {}, "--in-place, -o, --check and --diff exclude each other"},
    {{"-v", "--check", "A"}, Mode::kUsage, true, 0, nullptr, nullptr, {}, "-v does not go with --check"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgumentCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  for (const std::string& argument : c.arguments) *os << argument << ' ';
}

class CommandLineTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(CommandLineTest, ReadsTheTable) {
  const ArgumentCase& c = GetParam();
  // A copy, because the row is const and argv needs char*. It must outlive `line`, whose inputPath
  // and outputPath are plain pointers, and must not grow or be moved once data() has been taken.
  Words words = c.arguments;
  std::vector<char*> argv{const_cast<char*>("vrml-finalize")};
  for (std::string& word : words) argv.push_back(word.data());
  // main's argv ends in a null pointer too. In a row such as `-i A -j` it stands where the missing
  // value would be.
  argv.push_back(nullptr);
  // The count leaves out the closing null but includes the program name: an empty row gives an
  // argv of two entries and an argc of 1.
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  EXPECT_EQ(line.mode, c.mode);
  EXPECT_EQ(line.problem, c.problem);
  EXPECT_EQ(line.options.verbose, c.verbose);
  EXPECT_EQ(line.options.jobs, c.jobs);
  EXPECT_STREQ(line.inputPath, c.input);
  // The row's one output column serves two fields: for `-o OUT A B` it is compared with the folder
  // OUT, and in every other mode with the one-text form's output path.
  EXPECT_STREQ(line.mode == Mode::kCopy ? line.options.outputDir : line.outputPath, c.output);
  // Converted to strings so that the texts are compared, in order and with duplicates.
  EXPECT_EQ(Words(line.options.paths.begin(), line.options.paths.end()), c.paths);
}

// Each row becomes a test named by its position in the table, so a row put in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest, testing::ValuesIn(kCases));

// The options of the many-file forms, where they belong and where not, and
// which usage errors are a many-file form's.
struct FlagCase {
  // Which fields count depends on `problem`: the three flags when it is empty, `manyFiles` when it
  // is not. The unused ones are just filled with false, so an accepted `-qki A` has manyFiles
  // false although its form is a many-file one.
  Words arguments;
  bool quiet, keepDate, nullEnded;
  std::string problem;
  bool manyFiles;
};

// The form is still looked for after a bad option: `-x --che A` counts as a many-file error
// through the shortened --check. Words that are not options do not count: in `-x -- --check` the
// last word is a path, and in `-x -j i` the `i` is the value of -j.
const FlagCase kFlagCases[] = {
    {{"-qki", "A"}, true, true, false, "", false},
    {{"--quiet", "--keep-date", "--in-place", "A"}, true, true, false, "", false},
    {{"--check", "-0q", "A"}, true, false, true, "", false},
    {{"--null", "--check", "A"}, false, false, true, "", false},
    {{"-q", "--diff"}, true, false, false, "", false},
    {{"-q", "P"}, false, false, false, "-q goes with --in-place, -o, --check or --diff", false},
    {{"-k", "P", "Q"}, false, false, false, "-k goes with --in-place or -o", false},
    {{"-k", "--check", "A"}, false, false, false, "-k goes with --in-place or -o", true},
    {{"-0", "-i", "A"}, false, false, false, "-0 goes with --check", true},
    {{"-qko", "OUT", "A"}, true, true, false, "", false},
    {{"-0", "-o", "OUT", "A"}, false, false, false, "-0 goes with --check", true},
    {{"-qvi", "A"}, false, false, false, "-q and -v exclude each other", true},
    {{"--bogus", "--in-place", "A"}, false, false, false, "unknown option --bogus", true},
    {{"-x", "--che", "A"}, false, false, false, "unknown option -x", true},
    {{"-x", "--", "--check"}, false, false, false, "unknown option -x", false},
    {{"-x", "-j", "i"}, false, false, false, "unknown option -x", false},
    // Which misplaced option is named first: one that goes with every
    // many-file form, then the others, then two that exclude each other,
    // then -v, whose message wins over a missing path.
    {{"-0", "-q", "P"}, false, false, false, "-q goes with --in-place, -o, --check or --diff", false},
    {{"-k", "-0", "--diff"}, false, false, false, "-k goes with --in-place or -o", true},
    {{"-0", "-k", "-i", "A"}, false, false, false, "-0 goes with --check", true},
    {{"-v", "-q", "--check", "A"}, false, false, false, "-q and -v exclude each other", true},
    {{"-v", "--check"}, false, false, false, "-v does not go with --check", true},
};

class FlagTest : public testing::TestWithParam<FlagCase> {};

TEST_P(FlagTest, ReadsTheTable) {
  const FlagCase& c = GetParam();
  // As in the other table's test, the copy supplies writable words that stay put while `line` is
  // in use.
  Words words = c.arguments;
  std::vector<char*> argv{const_cast<char*>("vrml-finalize")};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  EXPECT_EQ(line.problem, c.problem);
  // An accepted line is judged by its flags alone, a refused one by its mode and form; the message
  // is compared either way.
  if (c.problem.empty()) {
    EXPECT_EQ(line.options.quiet, c.quiet);
    EXPECT_EQ(line.options.keepDate, c.keepDate);
    EXPECT_EQ(line.options.nullSeparated, c.nullEnded);
  } else {
    EXPECT_EQ(line.mode, Mode::kUsage);
    EXPECT_EQ(line.manyFiles, c.manyFiles);
  }
}

void PrintTo(const FlagCase& c, std::ostream* os) {
  for (const std::string& argument : c.arguments) *os << argument << ' ';
}

INSTANTIATE_TEST_SUITE_P(Flags, FlagTest, testing::ValuesIn(kFlagCases));

// A name as the manual page's source writes it: each '-' escaped.
std::string asInManual(std::string_view text) {
  // Both branches of the conditional must be strings, hence the one-character string. `keep-date`
  // comes out as `keep\-date`.
  std::string escaped;
  for (const char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  return escaped;
}

// Every option of the table has its own entry under OPTIONS in the manual
// page: a tagged paragraph whose tag is its letter, if it has one, and its
// long name with its value, as the help shows them.
// The manual's section that begins with the line `heading`, whole, up to
// the next section's heading.
std::string manualSection(const std::string& heading) {
  // If the page cannot be opened the loop reads nothing and the result is empty, as it is when the
  // heading is absent; the comparison with the table's text then fails.
  std::ifstream manual(VRML_MANUAL_PAGE);
  std::string line, section;
  bool in = false;
  while (std::getline(manual, line)) {
    // Decided afresh at each .SH line, so the next section's heading switches copying off before
    // it is added. The heading must match the whole line exactly.
    if (line.compare(0, 4, ".SH ") == 0) in = line == heading;
    // getline drops the newline, so it is put back to match the generated text.
    if (in) section += line + "\n";
  }
  return section;
}

// The manual's SYNOPSIS and OPTIONS are what the option table makes of its
// rows, whole: every form's line, every option's tag and its long help.
TEST(ManualTest, SynopsisAndOptionsAreTheTablesWhole) {
  // Compared byte for byte: after a change to the table's names or help, the page has to be
  // changed to the same text.
  EXPECT_EQ(manualSection(".SH SYNOPSIS"), manualSynopsis());
  EXPECT_EQ(manualSection(".SH OPTIONS"), manualOptions());
}

// Builds each tag from optionNames() instead of manualOptions(), so a mistake in how the latter
// writes tags is not simply repeated here. It looks for missing entries; an extra one is caught by
// the whole-section comparison.
TEST(ManualTest, DescribesEveryOption) {
  std::ifstream manual(VRML_MANUAL_PAGE);
  ASSERT_TRUE(manual) << "cannot read " << VRML_MANUAL_PAGE;
  std::vector<std::string> tags;
  bool inOptions = false;
  std::string line, previous;
  while (std::getline(manual, line)) {
    if (line.compare(0, 4, ".SH ") == 0) inOptions = line == ".SH OPTIONS";
    // In the roff man macros the line after .TP is the paragraph's tag, so remembering one line
    // back is enough.
    if (inOptions && previous == ".TP") tags.push_back(line);
    previous = line;
  }
  // Stops here with one clear message instead of one failure for each option.
  ASSERT_FALSE(tags.empty()) << "no tagged paragraphs under OPTIONS";
  for (const OptionNames& option : optionNames()) {
    std::string longForm = asInManual("--" + std::string(option.name));
    if (option.value != nullptr) {
      std::string value = option.value;
      // The manual writes value names in lower case. The cast matters because tolower is undefined
      // for negative char values.
      for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      longForm += "=\\fI" + value + "\\fP";
    }
    // An option without a letter has a single bold tag. With one, .BR alternates bold and roman,
    // so the comma between the names is roman: q and quiet give `.BR \-q ", " \-\-quiet`.
    const std::string tag = option.letter == 0
                                ? ".B " + longForm
                                : ".BR " + asInManual(std::string("-") + option.letter) +
                                      " \", \" " + longForm;
    // EXPECT rather than ASSERT, so one run names every option that lacks an entry.
    EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end())
        << "the manual's OPTIONS have no entry " << tag;
  }
}

}  // namespace
