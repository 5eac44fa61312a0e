/*
 * Runs convertLines from a memory source to a memory sink and compares the bytes. The convert
 * helper starts each case from clean rules; the failure test drives the loop itself, to see both
 * statuses and that reading stops early.
 */
#include "rewrite/line_loop.h"

#include <gtest/gtest.h>

#include <string>

#include "rewrite/rename_rules.h"
#include "tests/memory_streams.h"

namespace {

using namespace std::string_literals;

// Converts `input` from a fresh rule state.
std::string convert(const std::string& input, ConvertStatus* status = nullptr) {
  // The rule state is global: without this, the window and counts of an earlier call would carry
  // over.
  resetRenameState();
  MemorySource source{input, 1000};
  MemorySink sink;
  auto reader = makeReader(&source);
  auto writer = makeWriter(&sink);
  const ConvertStatus result = convertLines(reader.get(), writer.get());
  // The writer holds bytes back, so the sink is complete only after this.
  flushBytes(writer.get());
  if (status != nullptr) *status = result;
  return sink.bytes;
}

struct LoopCase {
  const char* name;
  std::string input;
  std::string expected;
};

// 995 spaces leave room for three letters in a chunk of 998 bytes: key ends one chunk and s starts
// the next, so neither part is a name and the word stays.
const std::string kSplit = std::string(995, ' ');  // "keys" then straddles the chunk edge

const LoopCase kCases[] = {
    {"Switch", "Switch { whichChild 0 choices [ ] }\n", "Switch { whichChoice 0 choice [ ] }\n"},
    {"CommentsAndStrings", "# keys\nurl \"rgb.wrl\" \"a rgb b\" 'values'\n",
     "# key\nurl \"rgb.wrl\" \"a color b\" 'values'\n"},
    {"RouteAcrossLines", "ROUTE Timer.fraction\nTO Interp.set_values\n",
     "ROUTE Timer.fraction_changed\nTO Interp.set_keyValue\n"},
    {"CommentShiftsTheWindow", "ROUTE S.out # note\nTO G.add_children\n",
     "ROUTE S.out # note\nTO G.add_children\n"},
    {"RouteInCommentOpensTheWindow", "# ROUTE\nA.fraction\n", "# ROUTE\nA.fraction_changed\n"},
    {"ZeroBytes", "keys\0keys\n\0\0rgb\0"s, "key\0key\n\0\0color\0"s},
    {"WordSplitAtChunkEdge", kSplit + "keys\nkeys\n", kSplit + "keys\nkey\n"},
    {"LineOf998ThenLineFeed", std::string(994, 'a') + " rgb\nrgb", std::string(994, 'a') + " color\ncolor"},
    {"CarriageReturnIsADelimiter", "keys\r\nrgb\r", "key\r\ncolor\r"},
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class LineLoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(LineLoopTest, Converts) { EXPECT_EQ(convert(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Chunks, LineLoopTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertLines, RewrittenChunkIsWrittenWhole) {
  std::string input, expected;
  for (int i = 0; i < 249; ++i) input += "rgb ";  // 996 bytes, one chunk with the line feed
  for (int i = 0; i < 249; ++i) expected += "color ";
  EXPECT_EQ(convert(input + "\n"), expected + "\n");
  // Row 6 is the rule for rgb. convert resets the state only when it starts, so the counts of its
  // last call can still be read.
  EXPECT_EQ(renameState.fieldCounts[6], 249u);
}

TEST(ConvertLines, LongWordPassesWholeAndCountsOnce) {
  // Counted as more than one word, this would push fraction out of second place in the window, and
  // it would keep its old name.
  const std::string longWord(900, 'w');
  EXPECT_EQ(convert("ROUTE " + longWord + ".fraction TO X.y\n"),
            "ROUTE " + longWord + ".fraction_changed TO X.y\n");
}

TEST(ConvertLines, ReadAndWriteFailuresStopTheLoop) {
  MemorySource failing{"keys\nkeys\n", 5, 0, 0, 2};
  MemorySink sink;
  auto reader = makeReader(&failing);
  auto writer = makeWriter(&sink);
  EXPECT_EQ(convertLines(reader.get(), writer.get()), ConvertStatus::kReadError);

  MemorySource plenty{std::string(8 << 20, ' '), 8 << 20};
  MemorySink full;
  full.limit = 1000;
  reader = makeReader(&plenty);
  writer = makeWriter(&full);
  EXPECT_EQ(convertLines(reader.get(), writer.get()), ConvertStatus::kWriteError);
  // The source must hold far more than the buffers do, so that a loop stopped by the full sink
  // leaves some of it unread.
  EXPECT_LT(plenty.offset, plenty.bytes.size());
}

}  // namespace
