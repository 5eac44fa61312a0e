// Whole-program cases: arguments and input in, exact output, messages and
// exit status out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/gzip_bytes.h"
#include "tests/run_program.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

using namespace std::string_literals;

// Both header constants end in a line feed, so a case can append its body directly. The
// definitions that follow build on one another when the program starts, and within one source file
// that happens from top to bottom: kUsage has to stand before kTooManyPaths, which calls usage(),
// and all of them before kStreamCases.
const std::string kDraft = "#VRML Draft #2 V2.0 utf8\n";
const std::string kFinal = "#VRML V2.0 utf8\n";
const std::string kUsage =
    "usage: vrml-finalize [-v] [infile] [outfile]\n"
    "\t-v : print out replacement info\n"
    "\t(NOTE: infile may equal outfile)\n";
const std::string kIllegal = "Illegal Vrml 2.0 Draft 2: line 1\n";

// The usage lines, then what was wrong and where to read more.
std::string usage(const std::string& problem) {
  // Only the one- and two-path forms print the usage lines and end with 255. The many-file rows
  // spell out their shorter message themselves instead of calling this.
  return kUsage + "vrml-finalize: " + problem + "; try 'vrml-finalize --help'\n";
}
const std::string kTooManyPaths = usage("at most two paths: an input and an output");

// The rows of kStreamCases fill these fields by position, so a change of order here has to be made
// in each row as well.
struct StreamCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores, as GoogleTest demands.
  const char* name;
  std::vector<std::string> arguments;
  // Strings that carry their length, so a case can hold zero bytes. The literal then needs the s
  // suffix: appended as a plain literal, "keys\0keys" would end after the first "keys".
  std::string input;
  std::string out;
  std::string err;
  int status;
};

// Gives an empty string when times is zero or less.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// With -v the report counts each renamed word: values_changed and set_values both contain values,
// hence 2, and a count of 1 takes the singular "occurrence". The 40000 repeats lie above 32767, so
// a signed 16-bit counter would show -25536 instead. A quoted "rgb" stays as it is while a bare
// rgb becomes color, and %s and %d would expose text used as a printf format.
const StreamCase kStreamCases[] = {
    {"NoArgumentsConvertsStandardInput", {},
     kDraft + "Switch { whichChild 0 choices [ ] }\n",
     kFinal + "Switch { whichChoice 0 choice [ ] }\n", "", 0},
    {"VerboseReportsOnStandardError", {"-v"},
     kDraft + "ROUTE Interp.values_changed TO Other.set_values\n",
     kFinal + "ROUTE Interp.keyValue_changed TO Other.set_keyValue\n",
     "Replaced 2 occurrences of values with keyValue\n", 0},
    {"VerboseWithNothingRenamedPrintsNothing", {"-v"}, kDraft + "Shape { }\n",
     kFinal + "Shape { }\n", "", 0},
    {"ReportCountsNeverWrap", {"-v"}, kDraft + repeated("keys\n", 40000),
     kFinal + repeated("key\n", 40000), "Replaced 40000 occurrences of keys with key\n", 0},
    {"FourArgumentsGiveUsage", {"a", "b", "c", "d"}, kDraft, "", kTooManyPaths, 255},
    {"FourArgumentsWithVerboseGiveUsage", {"-v", "b", "c", "d"}, kDraft, "", kTooManyPaths, 255},
    {"DashIsStandardInput", {"-", "-v"}, kDraft + "keys\n", kFinal + "key\n",
     "Replaced 1 occurrence of keys with key\n", 0},
    {"DashesAreStandardStreams", {"-", "-"}, kDraft + "keys\n", kFinal + "key\n", "", 0},
    {"UnknownShortOption", {"-x"}, kDraft, "", usage("unknown option -x"), 255},
    {"UnknownOptionAfterPath", {"w.wrl", "--bogus"}, kDraft, "", usage("unknown option --bogus"), 255},
    {"JobsWithoutManyFiles", {"-j", "2"}, kDraft, "", usage("-j goes with --in-place, -o, --check or --diff"), 255},
    // The many-file forms: the reason and the pointer, no usage lines, and
    // 2, never 255, which would stop xargs.
    {"ManyFilesWithoutPath", {"--in-place"}, "", "",
     "vrml-finalize: --in-place needs a path; try 'vrml-finalize --help'\n", 2},
    {"ManyFilesUnknownOption", {"-x", "--check", "a"}, "", "",
     "vrml-finalize: unknown option -x; try 'vrml-finalize --help'\n", 2},
    {"ManyFilesBadJobs", {"-ij", "0", "a"}, "", "",
     "vrml-finalize: -j wants a number of files from 1 to 1024, not '0'; try 'vrml-finalize --help'\n", 2},
    {"ManyFilesClash", {"--diff", "--check", "a"}, "", "",
     "vrml-finalize: --in-place, -o, --check and --diff exclude each other; try 'vrml-finalize --help'\n", 2},
    {"EmptyInputIsIllegal", {}, "", "", kIllegal, 255},
    {"LowerCaseHeaderIsIllegal", {}, "#vrml Draft #2 V2.0 utf8\n", "", kIllegal, 255},
    {"BlankBeforeHeaderIsIllegal", {}, " " + kDraft, "", kIllegal, 255},
    {"ByteOrderMarkBeforeHeaderIsIllegal", {}, "\xEF\xBB\xBF" + kDraft, "", kIllegal, 255},
    {"CutHeaderIsIllegal", {}, "#VRML Draft #2", "", kIllegal, 255},
    {"FinalHeaderWarnsAndConverts", {}, kFinal + "keys\n", kFinal + "key\n",
     "vrml-finalize: Warning: file has final draft header.\n"
     "Proceeding with conversion anyway.\n",
     0},
    {"HeaderWithoutLineFeed", {}, "#VRML Draft #2 V2.0 utf8", "#VRML V2.0 utf8", "", 0},
    {"HeaderRestIsNotRenamed", {}, "#VRML Draft #2 V2.0 utf8keys rgb\nkeys\n",
     "#VRML V2.0 utf8keys rgb\nkey\n", "", 0},
    {"ZeroByteSeparatesWords", {}, kDraft + "keys\0keys\nShape\0 Box\n"s,
     kFinal + "key\0key\nShape\0 Box\n"s, "", 0},
    {"ZeroByteOnHeaderLineIsKept", {}, "#VRML Draft #2 V2.0 utf8\0keys\nkeys\n"s,
     "#VRML V2.0 utf8\0keys\nkey\n"s, "", 0},
    {"EveryByteValuePassesThrough", {}, kDraft + "\xFF\xFE %s %d \"rgb\" \r\n",
     kFinal + "\xFF\xFE %s %d \"rgb\" \r\n", "", 0},
    {"LastLineWithoutLineFeed", {}, kDraft + "rgb", kFinal + "color", "", 0},
    {"LineEndsAndControlZPassThrough", {}, kDraft + "rgb\r\nkeys \x1a\nrgb\rkeys\r\n\x1a",
     kFinal + "color\r\nkey \x1a\ncolor\rkey\r\n\x1a", "", 0},
};

// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of
// StreamCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamTest : public testing::TestWithParam<StreamCase> {};

// The three checks are EXPECT, not ASSERT, so a failing row shows its output, messages and status
// together.
TEST_P(StreamTest, MatchesExactly) {
  const StreamCase& c = GetParam();
  ProgramOptions options;
  options.input = c.input;
  const ProgramResult result = runConverter(c.arguments, options);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
}

// Takes the test name from the row, as in Program/StreamTest.MatchesExactly/CutHeaderIsIllegal. By
// default the rows would be numbered, and inserting one would rename those after it.
INSTANTIATE_TEST_SUITE_P(Program, StreamTest, testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// GoogleTest builds a new fixture object for each test, and the ScratchFolder base with it. Test
// bodies are classes derived from this one, so protected inheritance still lets them use folder
// and path().
class FileTest : public testing::Test, protected ScratchFolder {};

// Holds exactly one word to rename: fraction becomes fraction_changed, while set_fraction is
// already right and stays. Tests with -v therefore expect a count of 1.
const std::string kWorld = kDraft + "DEF T TimeSensor { }\nROUTE T.fraction TO I.set_fraction\n";
// Converting this text again changes nothing, which the case "final over its own conversion"
// relies on.
const std::string kConverted =
    kFinal + "DEF T TimeSensor { }\nROUTE T.fraction_changed TO I.set_fraction\n";

// The output holds a draft here, which is refused for any other file, but it is accepted because
// it is the input itself.
TEST_F(FileTest, InPlaceConversion) {
  writeFile(path("w.wrl"), kWorld);
  const ProgramResult result = runConverter({path("w.wrl"), path("w.wrl")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile(path("w.wrl")), kConverted);
}

// A bundle named is read where the build has libarchive, and said to be
// unreadable where it has not (Windows, the ARM cross build): never taken
// for a file that holds no world, which --check would pass in silence.
TEST_F(FileTest, ABundleNamedIsReadOrSaidToBeUnreadable) {
  // The content is deliberately no archive, so a build with libarchive fails on the bytes and one
  // without it fails on the kind of file. Both have to end with 2.
  writeFile(path("w.zip"), "no zip at all\n");
  const ProgramResult result = runConverter({"--check", path("w.zip")});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // The first text stops after the colon because a reason follows that the test does not pin down.
  // This is why the message is searched for below and not compared whole.
  const std::string said =
      VRML_READS_BUNDLES ? ": not a bundle that can be read: "
                         : ": a bundle, which this build cannot read (it was built without "
                           "libarchive); unpack it and name the folder\n";
  EXPECT_NE(result.err.find("vrml-finalize: " + shownPath(path("w.zip")) + said), std::string::npos)
      << result.err;
}

// A third path used to be dropped without a word, which with a shell glob
// overwrote the second file with the first.
TEST_F(FileTest, ThirdPathIsRefused) {
  // Both files hold the same draft, so if the third path were ignored and the first converted onto
  // the second, b.wrl would hold kConverted and the check on it would fail.
  writeFile(path("a.wrl"), kWorld);
  writeFile(path("b.wrl"), kWorld);
  const ProgramResult result = runConverter({path("a.wrl"), path("b.wrl"), path("c.wrl")});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, kTooManyPaths);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile(path("b.wrl")), kWorld);
  EXPECT_FALSE(fileExists(path("c.wrl")));
}

// A shell glob of two files names the second as the output. It is written
// only where it is plainly meant as one: missing or empty, the input
// itself, or an earlier output (a final world) of a draft being converted
// again. A draft world, anything that is no final world (VRML 1.0, no VRML,
// a draft behind a byte-order mark), and a final world that a final input
// would only be copied over, are refused, and both files stay as they were.
TEST_F(FileTest, AnotherFileIsNoOutput) {
  const std::string tail = " to convert each file where it is, use 'vrml-finalize --in-place'\n";
  // The expected messages are put together at run time because they contain the scratch folder's
  // path.
  const std::string draft = kUsage + "vrml-finalize: " + shownPath(path("b.wrl")) +
                            " is a draft world of its own, which the output would overwrite;" + tail;
  const std::string other = kUsage + "vrml-finalize: " + shownPath(path("b.wrl")) +
                            " is a file of its own, not an earlier output, which the output"
                            " would overwrite;" + tail;
  const std::string finals = kUsage + "vrml-finalize: " + shownPath(path("a.wrl")) + " and " +
                             shownPath(path("b.wrl")) +
                             " are both final worlds, and the output would overwrite the second"
                             " with the first;" + tail;
  // Expected only where a final input is really converted. The refused rows with a final input
  // compare the whole message without it, so the refusal has to come before the warning.
  const std::string warning =
      "vrml-finalize: Warning: file has final draft header.\nProceeding with conversion anyway.\n";
  const std::string finalWorld = kFinal + "Shape { }\n";
  const std::string bom = "\xEF\xBB\xBF";
  // In each row a status of 255 goes with an output left as it was, and a status of 0 with an
  // output that holds kConverted.
  struct Case {
    const char* name;
    std::string input;   // what a.wrl holds
    // The 24 characters of kDraft.substr(0, 24) are the whole draft header without its line feed,
    // still a draft, while the 14 of "#VRML Draft #2" are too few and count as a file of its own.
    // A gzip stream is judged by what it unpacks to, and one cut after 12 bytes is no world
    // either.
    std::string output;  // what b.wrl holds before
    int status;
    std::string err;
    // Plain text even where a compressed output was replaced, since the input is plain. For a
    // final input, only an output equal byte for byte to the conversion is accepted: five
    // characters more or one fewer and it is refused.
    std::string after;  // what b.wrl holds after
  } cases[] = {
      {"plain draft", kWorld, kWorld, 255, draft, kWorld},
      {"compressed draft", kWorld, gzipBytes(kWorld), 255, draft, gzipBytes(kWorld)},
      {"draft without line feed", kWorld, kDraft.substr(0, 24), 255, draft, kDraft.substr(0, 24)},
      {"earlier output", kWorld, kConverted, 0, "", kConverted},
      {"earlier compressed output", kWorld, gzipBytes(finalWorld), 0, "", kConverted},
      {"final world, refreshed", kWorld, finalWorld, 0, "", kConverted},
      {"empty", kWorld, "", 0, "", kConverted},
      {"other text", kWorld, "notes\n", 255, other, "notes\n"},
      {"cut header", kWorld, "#VRML Draft #2", 255, other, "#VRML Draft #2"},
      {"VRML 1.0", kWorld, "#VRML V1.0 ascii\nCube { }\n", 255, other,
       "#VRML V1.0 ascii\nCube { }\n"},
      {"draft behind a byte-order mark", kWorld, bom + kWorld, 255, other, bom + kWorld},
      {"bytes", kWorld, "\x89PNG\r\n\x1a\n\0\0"s, 255, other, "\x89PNG\r\n\x1a\n\0\0"s},
      {"damaged gzip", kWorld, gzipBytes(kWorld).substr(0, 12), 255, other,
       gzipBytes(kWorld).substr(0, 12)},
      {"final over another final", finalWorld, kConverted, 255, finals, kConverted},
      {"final over its own conversion", kConverted, kConverted, 0, warning, kConverted},
      {"final over a longer one", kConverted, kConverted + "more\n", 255, finals,
       kConverted + "more\n"},
      {"final over a shorter one", kConverted, kConverted.substr(0, kConverted.size() - 1), 255,
       finals, kConverted.substr(0, kConverted.size() - 1)},
      {"final over a draft", kConverted, kWorld, 255, draft, kWorld},
  };
  // Both files are written anew for each row, so no row depends on what an earlier one left
  // behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path("a.wrl"), c.input);
    writeFile(path("b.wrl"), c.output);
    const ProgramResult result = runConverter({path("a.wrl"), path("b.wrl")});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(path("a.wrl")), c.input);
    EXPECT_EQ(readFile(path("b.wrl")), c.after);
    // An exact listing also catches a temporary file left behind. The folder "sub" is created only
    // after this loop, as it would otherwise appear here.
    EXPECT_EQ(listFolder(folder), (std::vector<std::string>{"a.wrl", "b.wrl"}));
  }
  // The same file by another path is the input, converted where it is.
  std::filesystem::create_directory(std::filesystem::u8path(path("sub")));
  writeFile(path("sub/w.wrl"), kWorld);
  // The two arguments differ as text but lead to one file. Comparing the strings alone would take
  // the second for another draft and refuse it.
  const ProgramResult same = runConverter({path("sub/w.wrl"), path("sub/../sub/w.wrl")});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.err, "");
  EXPECT_EQ(readFile(path("sub/w.wrl")), kConverted);
}

// Options stand anywhere before "--"; after it, everything is a path.
TEST_F(FileTest, OptionsAnywhereBeforeDoubleDash) {
  writeFile(path("in"), kWorld);
  // A file whose name looks like an option, so the same "-v" can be tried on both sides of "--".
  writeFile(path("-v"), kDraft + "keys\n");
  ProgramOptions here;
  // The arguments have to be bare names here: path("-v") starts with the folder and would not look
  // like an option.
  here.workingDirectory = folder;
  // The last row creates a file called "--help", so it has to stay last: the rows before it expect
  // only two files in the folder.
  struct Case {
    std::vector<std::string> arguments;
    std::string out, err;
    std::vector<std::string> files;  // the folder afterwards
  } cases[] = {
      {{"in", "-v"}, kConverted, "Replaced 1 occurrence of fraction with fraction_changed\n",
       {"-v", "in"}},
      {{"--", "-v"}, kFinal + "key\n", "", {"-v", "in"}},
      {{"-v", "--", "-v"}, kFinal + "key\n", "Replaced 1 occurrence of keys with key\n",
       {"-v", "in"}},
      {{"in", "--", "--help"}, "", "", {"--help", "-v", "in"}},
  };
  for (const Case& c : cases) {
    // Reads two arguments, so each row needs at least that many.
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const ProgramResult result = runConverter(c.arguments, here);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(listFolder(folder), c.files);
  }
  EXPECT_EQ(readFile(path("--help")), kConverted);
  EXPECT_EQ(readFile(path("in")), kWorld);
}

// Each kind of failure is tried with an output that exists and one that does not, except the last
// two rows, which only use the missing one. The text in "keep" would itself be refused as an
// output, so these messages also show that a bad input is reported first.
TEST_F(FileTest, FailuresLeaveTheOutputAlone) {
  writeFile(path("bad"), "#VRML V1.0 ascii\n");
  writeFile(path("keep"), "precious\n");
  std::filesystem::create_directory(std::filesystem::u8path(path("folder")));
  // A folder fails as any unreadable input does, with a word on the forms
  // that take one.
  const auto folderHintWith = [this](const std::string& end) {
    return "vrml-finalize: " + shownPath(path("folder") + end) +
           " is a folder; the forms that take folders are --in-place, -o OUT, --check and"
           " --diff (see 'vrml-finalize --help')\n";
  };
  const std::string folderHint = folderHintWith("");
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{path("bad"), path("keep")}, kIllegal},
      {{path("bad"), path("new")}, kIllegal},
      {{path("missing"), path("keep")}, "Cannot open file " + path("missing") + " for reading\n"},
      {{path("missing"), path("new")}, "Cannot open file " + path("missing") + " for reading\n"},
      {{path("folder"), path("keep")}, "Cannot read file " + path("folder") + "\n" + folderHint},
      {{path("folder"), path("new")}, "Cannot read file " + path("folder") + "\n" + folderHint},
      {{path("folder") + "/", path("new")},
       "Cannot read file " + path("folder") + "/\n" + folderHintWith("/")},
      {{"a", path("new"), "c", "d"}, kTooManyPaths},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const ProgramResult result = runConverter(c.arguments);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    // Checked after each row without writing the files again, so one row that damages "keep" or
    // creates "new" makes the later rows fail too.
    EXPECT_EQ(readFile(path("keep")), "precious\n");
    EXPECT_FALSE(fileExists(path("new")));
  }
}

// A folder as standard input fails when read. The message is the bare one, without the hint about
// folder forms that a folder named as a path gets, and -v adds no report.
TEST_F(FileTest, UnreadableStandardInput) {
  ProgramOptions fromFolder;
  fromFolder.stdinPath = folder;
  const ProgramResult result = runConverter({"-v"}, fromFolder);
  EXPECT_EQ(result.err, "Cannot read standard input\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 255);
}

// The counts come first because the conversion is complete before the output is opened. The parent
// folders of the output do not exist, and the run is expected to fail on them.
TEST_F(FileTest, UnopenableOutputComesAfterTheReport) {
  writeFile(path("in"), kWorld);
  const ProgramResult result = runConverter({"-v", path("in"), path("no/such/out")});
  EXPECT_EQ(result.status, 255);
  // The system's own reason for the failure differs between platforms, so it is split off: the
  // rest is compared exactly, and the reason only has to be there.
  const Reasoned message = splitReason(result.err, path("no/such/out"));
  EXPECT_EQ(message.fixed,
            "Replaced 1 occurrence of fraction with fraction_changed\n"
            "Cannot open file " +
                path("no/such/out") + " for writing\n");
  EXPECT_NE(message.reason, "");
  EXPECT_EQ(readFile(path("in")), kWorld);
}

// With standard output closed, the loss of the result has to show in the message and the status.
// Ending with 0 would let a script believe the world had been written.
TEST_F(FileTest, ClosedStandardOutputIsAWriteError) {
  writeFile(path("in"), kWorld);
  ProgramOptions closed;
  closed.closeStdout = true;
  const ProgramResult result = runConverter({path("in")}, closed);
  EXPECT_EQ(result.err, "Cannot write standard output\n");
  EXPECT_EQ(result.status, 255);
}

TEST_F(FileTest, SpoolCannotBeCreated) {
  writeFile(path("in"), kWorld);
  // Standard output has no folder of its own, so its spool needs the
  // temporary folder.
  ProgramOptions noTemp;
  // Names a folder that is never created, so the spool cannot be opened there even though the
  // input is readable.
  noTemp.tmpdir = path("missing-folder");
  const ProgramResult result = runConverter({path("in")}, noTemp);
  EXPECT_EQ(result.err, "Cannot open temp file.  Are you out of disk space?\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 255);
}

// A folder converted in place, on every system: drafts plain and
// compressed converted, the rest left, no spool left behind; then nothing
// is left to convert.
TEST_F(FileTest, FolderInPlace) {
  // The parent comes first, because create_directory makes only the last folder of a path.
  for (const char* sub : {"tree", "tree/sub"}) {
    std::filesystem::create_directory(std::filesystem::u8path(path(sub)));
  }
  writeFile(path("tree/a.wrl"), kWorld);
  // The upper-case ending shows that names are matched without regard to case. The file has to
  // come out compressed again, so it is unpacked before it is compared.
  writeFile(path("tree/sub/b.WRZ"), gzipBytes(kDraft + "keys\n"));
  // Still holds an old word under a final header. Standard input with the same text is converted
  // with a warning, whereas --in-place leaves the file alone.
  writeFile(path("tree/c.wrl"), kFinal + "keys\n");
  // A draft by content, but its ending is not one the folder search takes. It gets no message and
  // is missing from the totals too.
  writeFile(path("tree/d.txt"), kWorld);
  ProgramOptions here;
  here.workingDirectory = folder;
  const ProgramResult result = runConverter({"tree", "--in-place", "-v"}, here);
  // One line for each file comes first, then the rename counts added up over the whole run, then
  // the totals. The counts do not follow the order of the files: keys from the second converted
  // file stands before fraction from the first.
  EXPECT_EQ(result.err,
            "Converted " + shownPath("tree/a.wrl") + "\n"
            "Left " + shownPath("tree/c.wrl") + ": already final\n"
            "Converted " + shownPath("tree/sub/b.WRZ") + "\n"
            "Replaced 1 occurrence of keys with key\n"
            "Replaced 1 occurrence of fraction with fraction_changed\n"
            "2 converted, 1 already final, 0 not draft worlds, 0 skipped, 0 failed\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(path("tree/a.wrl")), kConverted);
  EXPECT_EQ(gunzipBytes(readFile(path("tree/sub/b.WRZ"))), kFinal + "key\n");
  EXPECT_EQ(readFile(path("tree/c.wrl")), kFinal + "keys\n");
  EXPECT_EQ(readFile(path("tree/d.txt")), kWorld);
  // The exact listings of both folders would show a spool left next to a converted file.
  EXPECT_EQ(listFolder(path("tree")), (std::vector<std::string>{"a.wrl", "c.wrl", "d.txt", "sub"}));
  EXPECT_EQ(listFolder(path("tree/sub")), std::vector<std::string>{"b.WRZ"});
  const ProgramResult check = runConverter({"--check", "tree"}, here);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.status, 0);
}

// The options of the many-file forms: -q leaves only failures (--check -q
// lists nothing: its status answers), -0 ends --check's names with a zero
// byte, -k keeps the dates of converted files; *.vrml.gz is searched.
TEST_F(FileTest, ManyFileOptions) {
  namespace fs = std::filesystem;
  ProgramOptions here;
  here.workingDirectory = folder;
  // Removes the tree and lays it out again, since a conversion changes it. Calling it first brings
  // back two drafts, a final world and a VRML 1.0 file.
  const auto build = [&] {
    fs::remove_all(fs::u8path(path("tree")));
    fs::create_directory(fs::u8path(path("tree")));
    writeFile(path("tree/a.wrl"), kWorld);
    writeFile(path("tree/b.vrml.gz"), gzipBytes(kDraft + "keys\n"));
    writeFile(path("tree/c.wrl"), kFinal);
    writeFile(path("tree/d.wrl"), "#VRML V1.0 ascii\n");
  };
  build();
  ProgramResult result = runConverter({"--check", "-0", "tree"}, here);
  // The length has to be given, or the string would end at the first zero byte: 10 characters and
  // a zero for a.wrl, then 14 and a zero for b.vrml.gz, make 26.
  EXPECT_EQ(result.out, std::string("tree/a.wrl\0tree/b.vrml.gz\0", 26));
  EXPECT_EQ(result.err, "");
  // For --check, 1 means that drafts were found, 0 that there were none, and 2 that a file failed.
  // The final world and the VRML 1.0 file are neither listed nor counted as failures.
  EXPECT_EQ(result.status, 1);
  result = runConverter({"-q", "--check", "tree"}, here);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);

  result = runConverter({"-qi", "tree"}, here);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(path("tree/a.wrl")), kConverted);
  EXPECT_EQ(gunzipBytes(readFile(path("tree/b.vrml.gz"))), kFinal + "key\n");
  // Failures are still told, by --check -q too.
  const std::string packed = gzipBytes(kDraft + "keys\n");
  // A gzip stream ends in a 4-byte checksum and a 4-byte length, so this cut removes just the
  // length. The file lies outside "tree", where the runs over the folder do not meet it.
  writeFile(path("bad.wrl"), packed.substr(0, packed.size() - 4));
  for (const char* form : {"-i", "--check"}) {
    result = runConverter({"-q", form, "bad.wrl"}, here);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vrml-finalize: bad.wrl: damaged or cut gzip stream\n");
    EXPECT_EQ(result.status, 2);
  }

  // Dates: kept with -k, the time of the conversion without.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "-k" : "without -k");
    build();
    // Counted back 400 days from the file's own time, so it is on the file system's clock and too
    // far away to be mistaken for the time of the conversion.
    const auto old = fs::last_write_time(fs::u8path(path("tree/a.wrl"))) - std::chrono::hours(24 * 400);
    for (const char* name : {"tree/a.wrl", "tree/b.vrml.gz", "tree/c.wrl"}) {
      fs::last_write_time(fs::u8path(path(name)), old);
    }
    std::vector<std::string> arguments{"--in-place", "tree"};
    if (keep) arguments.push_back("--keep-date");
    result = runConverter(arguments, here);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(path("tree/a.wrl")), kConverted);
    for (const char* name : {"tree/a.wrl", "tree/b.vrml.gz"}) {
      // One check serves both passes: the date has to equal the old one with --keep-date and has
      // to differ without it.
      EXPECT_EQ(fs::last_write_time(fs::u8path(path(name))) == old, keep) << name;
    }
    // A file that is already final is not rewritten, so its date stays in both passes, whatever
    // the option.
    EXPECT_TRUE(fs::last_write_time(fs::u8path(path("tree/c.wrl"))) == old);
  }
}

// --help is the reference a user reaches first: every form and every option.
TEST(HelpTest, HelpNamesEveryFormAndOption) {
  // Help wins over the other arguments: w.wrl does not exist in this test, yet nothing is reported
  // and the status is 0.
  for (const char* option : {"--help", "-h"}) {
    const ProgramResult result = runConverter({"w.wrl", option, "--in-place"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The comma in "-i," ties the match to an entry in the option list, and the spaces around 2
    // and 255 tie those to the table of exit statuses. Changing the layout of the help text
    // therefore means changing these strings.
    for (const char* named : {"[-v] [INFILE [OUTFILE]]", "--in-place [-j N] PATH...", "--check PATH...",
                              "--diff [PATH...]", "-i,", "-j,", "--jobs=N", "-v,", "--verbose",
                              "-h,", "--version", "-q,", "--quiet", "-k,", "--keep-date",
                              "-0,", "--null", "*.vrml.gz", "Exit status:", "  2    ",
                              "  255  ", "--"}) {
      EXPECT_NE(result.out.find(named), std::string::npos) << named;
    }
  }
}

TEST(HelpTest, VersionIsTheProjectVersion) {
  // Three paths would be refused as too many, so this also shows that --version is answered before
  // the paths are counted.
  const ProgramResult result = runConverter({"--version", "P", "Q", "R"});
  // The macro has to expand to a string literal, because the compiler joins it with the literals
  // on either side.
  EXPECT_EQ(result.out, "vrml-finalize " VRML_FINALIZE_VERSION "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
