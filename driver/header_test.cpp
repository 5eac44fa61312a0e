/*
 * Checks convertHeader against a table of inputs, each run through a fresh in-memory source,
 * reader, writer and sink. A case fixes the status, the bytes written, the warning on stderr and,
 * for accepted input, what the reader hands out next. A separate test covers a source whose read
 * fails.
 */
#include "driver/header.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/memory_streams.h"

namespace {

using namespace std::string_literals;

struct HeaderCase {
  std::string input;
  HeaderStatus status;
  std::string spool;    // what the header line became
  std::string rest;     // the first chunk the line loop will see
  bool warned;
};

// Longer than one chunk. Defined before kCases, which uses it, since statics in a file are
// initialized in order.
const std::string kLong = std::string(1200, 'k');

// In the long case the first chunk holds 998 bytes: the 24-byte draft header and 974 letters, so
// the other 226 and the newline come next. Inputs with a zero byte need the s suffix, or the
// string would end there.
const HeaderCase kCases[] = {
    {"#VRML Draft #2 V2.0 utf8\nkeys\n", HeaderStatus::kAccepted, "#VRML V2.0 utf8\n", "keys\n", false},
    {"#VRML Draft #2 V2.0 utf8 keys %s\n", HeaderStatus::kAccepted, "#VRML V2.0 utf8 keys %s\n", "", false},
    {"#VRML Draft #2 V2.0 utf8", HeaderStatus::kAccepted, "#VRML V2.0 utf8", "", false},
    {"#VRML Draft #2 V2.0 utf8\0x\n"s, HeaderStatus::kAccepted, "#VRML V2.0 utf8\0x\n"s, "", false},
    {"#VRML V2.0 utf8abc\nz", HeaderStatus::kAccepted, "#VRML V2.0 utf8abc\n", "z", true},
    {"#VRML Draft #2 V2.0 utf8" + kLong + "\n", HeaderStatus::kAccepted,
     "#VRML V2.0 utf8" + kLong.substr(0, 998 - 24), kLong.substr(998 - 24) + "\n", false},
    {"", HeaderStatus::kIllegal, "", "", false},
    {"#VRML Draft #2 V2.0 utf", HeaderStatus::kIllegal, "", "", false},
    {"#VRML V1.0 ascii\n", HeaderStatus::kIllegal, "", "", false},
    {"\t#VRML Draft #2 V2.0 utf8\n", HeaderStatus::kIllegal, "", "", false},
    {"#VRML Draft\0#2 V2.0 utf8\n"s, HeaderStatus::kIllegal, "", "", false},
    {"x\n#VRML Draft #2 V2.0 utf8\n", HeaderStatus::kIllegal, "", "", false},
};

// Found by googletest through the namespace of HeaderCase; the cut keeps the long case readable in
// failure messages.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.input.substr(0, 40));
}

class HeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, ChecksAndRewrites) {
  const HeaderCase& c = GetParam();
  MemorySource source{c.input, 7};
  MemorySink sink;
  auto reader = makeReader(&source);
  auto writer = makeWriter(&sink);
  testing::internal::CaptureStderr();
  EXPECT_EQ(convertHeader(reader.get(), writer.get(), "prog"), c.status);
  const std::string warning = testing::internal::GetCapturedStderr();
  // The writer may still hold bytes, so the sink is compared only after the flush.
  flushBytes(writer.get());
  EXPECT_EQ(sink.bytes, c.spool);
  EXPECT_EQ(warning, c.warned ? "prog: Warning: file has final draft header.\n"
                                "Proceeding with conversion anyway.\n"
                              : "");
  if (c.status == HeaderStatus::kAccepted) {
    std::string_view next;
    // No further chunk counts as an empty rest.
    const std::string rest =
        readChunk(reader.get(), &next) == ChunkStatus::kChunk ? std::string(next) : "";
    EXPECT_EQ(rest, c.rest);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, HeaderTest, testing::ValuesIn(kCases));

// The text is a valid header, so only the failed read can decide the status.
TEST(ConvertHeader, ReadErrorIsNotAnIllegalHeader) {
  MemorySource source{"#VRML Draft #2 V2.0 utf8\n", 4, 0, 0, 2};
  MemorySink sink;
  auto reader = makeReader(&source);
  auto writer = makeWriter(&sink);
  EXPECT_EQ(convertHeader(reader.get(), writer.get(), "prog"), HeaderStatus::kReadError);
}

}  // namespace
