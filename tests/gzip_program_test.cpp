// Whole-program cases for gzip-compressed worlds: the converter must see the
// same text, say the same things and hand back the same text, compressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "testing/gzip_bytes.h"
#include "tests/run_program.h"

namespace {

const std::string kDraft = "#VRML Draft #2 V2.0 utf8\n";
const std::string kFinal = "#VRML V2.0 utf8\n";
const std::string kIllegal = "Illegal Vrml 2.0 Draft 2: line 1\n";

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

bool isGzip(const std::string& bytes) { return bytes.compare(0, 2, "\x1f\x8b") == 0; }

struct CompressedCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string text;  // compressed before it is fed in
  std::string out;   // the plain conversion of `text`
  int status;
};

const CompressedCase kCompressedCases[] = {
    {"DraftWorld", {}, kDraft + "Switch { whichChild 0 choices [ ] }\n",
     kFinal + "Switch { whichChoice 0 choice [ ] }\n", 0},
    {"ReportIsTheSame", {"-v"}, kDraft + "ROUTE I.values_changed TO O.set_values\n",
     kFinal + "ROUTE I.keyValue_changed TO O.set_keyValue\n", 0},
    {"FinalHeaderWarns", {}, kFinal + "keys\n", kFinal + "key\n", 0},
    {"LongerThanEveryBuffer", {"-v"}, kDraft + repeated("Shape { keys [ 0 1 ] }\n", 40000),
     kFinal + repeated("Shape { key [ 0 1 ] }\n", 40000), 0},
    {"IllegalHeaderInside", {}, "#VRML V1.0 ascii\n", "", 255},
    {"EmptyText", {"-v"}, "", "", 255},
};

void PrintTo(const CompressedCase& c, std::ostream* os) { *os << c.name; }

class CompressedTest : public testing::TestWithParam<CompressedCase> {};

// The compressed run matches the plain run of the same text, message for
// message, and its output unpacks to the plain output.
TEST_P(CompressedTest, MatchesThePlainConversion) {
  const CompressedCase& c = GetParam();
  ProgramOptions plain, compressed;
  plain.input = c.text;
  compressed.input = gzipBytes(c.text);
  const ProgramResult expected = runConverter(c.arguments, plain);
  const ProgramResult result = runConverter(c.arguments, compressed);
  EXPECT_EQ(expected.out, c.out);
  EXPECT_EQ(expected.status, c.status);
  EXPECT_EQ(result.err, expected.err);
  EXPECT_EQ(result.status, c.status);
  if (c.status != 0) {
    EXPECT_EQ(result.out, "");
    return;
  }
  ASSERT_TRUE(isGzip(result.out));
  EXPECT_EQ(gunzipBytes(result.out), c.out);
}

INSTANTIATE_TEST_SUITE_P(Program, CompressedTest, testing::ValuesIn(kCompressedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Compressed, MembersAreOneText) {
  // The word "keys" is split between two members and still renamed.
  ProgramOptions options;
  options.input = gzipBytes(kDraft + "DEF I Interp { ke") + gzipBytes("") +
                  gzipBytes("ys [ 0 1 ] }\n", Z_NO_COMPRESSION);
  const ProgramResult result = runConverter({"-v"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "Replaced 1 occurrence of keys with key\n");
  EXPECT_EQ(gunzipBytes(result.out), kFinal + "DEF I Interp { key [ 0 1 ] }\n");
}

class CompressedFileTest : public testing::Test, protected ScratchFolder {};

const std::string kWorld =
    kDraft + "DEF T TimeSensor { }\n" + repeated("ROUTE T.fraction TO I.set_fraction\n", 5000);
const std::string kConverted =
    kFinal + "DEF T TimeSensor { }\n" +
    repeated("ROUTE T.fraction_changed TO I.set_fraction\n", 5000);

TEST_F(CompressedFileTest, ArchiveConvertedInPlace) {
  writeFile(path("w.wrl.gz"), gzipBytes(kWorld));
  const ProgramResult result = runConverter({path("w.wrl.gz"), path("w.wrl.gz")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(gunzipBytes(readFile(path("w.wrl.gz"))), kConverted);
}

// One file to itself keeps what the gzip header says, as --in-place does.
TEST_F(CompressedFileTest, SameFileKeepsTheGzipNameAndTime) {
  writeFile(path("w.wrz"), gzipBytes(kWorld, Z_DEFAULT_COMPRESSION, "w.wrl", 1000000000));
  const ProgramResult result = runConverter({path("w.wrz"), path("w.wrz")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string packed = readFile(path("w.wrz"));
  EXPECT_EQ(gunzipBytes(packed), kConverted);
  // The fixed header: the name flag, the time (little-endian), then the name.
  ASSERT_GT(packed.size(), 16u);
  EXPECT_EQ(packed[3] & 0x08, 0x08);
  EXPECT_EQ(packed.substr(4, 4), std::string("\x00\xca\x9a\x3b", 4));
  EXPECT_EQ(packed.substr(10, 6), std::string("w.wrl\0", 6));
}

// --check lists what --in-place converts and names what it would fail on:
// zero padding after the stream is read as gzip reads it (and dropped),
// any other trailing bytes or a cut are a damaged stream for both.
TEST_F(CompressedFileTest, CheckAndInPlaceAgree) {
  const std::string packed = gzipBytes(kWorld);
  writeFile(path("padded.wrz"), packed + std::string(512 - packed.size() % 512, '\0'));
  writeFile(path("garbage.wrz"), packed + std::string(8, '\0') + "junk");
  writeFile(path("cut.wrz"), packed.substr(0, packed.size() - 4));
  const std::string failures =
      "vrml-finalize: " + shownPath("./cut.wrz") + ": damaged or cut gzip stream\n"
      "vrml-finalize: " + shownPath("./garbage.wrz") + ": damaged or cut gzip stream\n";
  ProgramOptions here;
  here.workingDirectory = folder;
  const ProgramResult check = runConverter({"--check", "."}, here);
  EXPECT_EQ(check.out, shownPath("./padded.wrz") + "\n");
  EXPECT_EQ(check.err, failures);
  EXPECT_EQ(check.status, 2);
  const ProgramResult inPlace = runConverter({"-i", "."}, here);
  EXPECT_EQ(inPlace.err, failures + "1 converted, 0 already final, 0 not draft worlds, 0 skipped, 2 failed\n");
  EXPECT_EQ(inPlace.status, 2);
  // Converted without its padding: one whole stream and nothing after it.
  EXPECT_EQ(gunzipBytes(readFile(path("padded.wrz"))), kConverted);
  EXPECT_EQ(readFile(path("garbage.wrz")), packed + std::string(8, '\0') + "junk");
  // The one-text form reads the padding alike.
  ProgramOptions padded;
  padded.input = packed + std::string(100, '\0');
  const ProgramResult one = runConverter({}, padded);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(gunzipBytes(one.out), kConverted);
}

TEST_F(CompressedFileTest, DamagedInputIsAReadError) {
  const std::string good = gzipBytes(kWorld);
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
  const struct {
    const char* name;
    std::string bytes;
  } damages[] = {
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"cut before the checksum", good.substr(0, good.size() - 8)},
      {"byte flipped", flipped},
      {"garbage after the member", good + "garbage"},
  };
  // An earlier output, which a good stream would replace.
  const std::string earlier = gzipBytes(kConverted);
  writeFile(path("keep"), earlier);
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    writeFile(path("in.gz"), damage.bytes);
    ProgramResult result = runConverter({"-v", path("in.gz"), path("keep")});
    EXPECT_EQ(result.err, "Cannot read file " + path("in.gz") + "\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(readFile(path("keep")), earlier);

    result = runConverter({path("in.gz"), path("new")});
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(fileExists(path("new")));

    ProgramOptions fromStdin;
    fromStdin.input = damage.bytes;
    result = runConverter({}, fromStdin);
    EXPECT_EQ(result.err, "Cannot read standard input\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 255);
  }
}

// The real compressed worlds of VRML_CORPUS_DIR, dressed as drafts: the
// compressed run must match the plain run of the same text.
TEST(CompressedCorpus, MatchesThePlainConversion) {
  std::string why;
  const std::string folder = corpusFolder("gzip", &why);
  if (folder.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> names = listFolder(folder);
  ASSERT_FALSE(names.empty());

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string packed = readFile(folder + "/" + name);
    ASSERT_TRUE(isGzip(packed));
    const std::string text = gunzipBytes(packed);
    ASSERT_EQ(text.compare(0, kFinal.size(), kFinal), 0);
    const std::string draft = kDraft + text.substr(kFinal.size());

    // As found, with its final header, and dressed as a draft.
    for (const std::string& input : {packed, gzipBytes(draft)}) {
      ProgramOptions plain, compressed;
      plain.input = gunzipBytes(input);
      compressed.input = input;
      const ProgramResult expected = runConverter({"-v"}, plain);
      const ProgramResult result = runConverter({"-v"}, compressed);
      ASSERT_EQ(expected.status, 0);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, expected.err);
      ASSERT_TRUE(isGzip(result.out));
      EXPECT_EQ(gunzipBytes(result.out), expected.out);
    }
    std::cout << "  " << name << ": " << packed.size() << " bytes packed, " << text.size()
              << " unpacked\n";
  }
}

}  // namespace
