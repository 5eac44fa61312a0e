#include "rewrite/fast_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rewrite/line_loop.h"
#include "rewrite/rename_rules.h"
#include "rewrite/tokenizer.h"
#include "tests/memory_streams.h"

namespace {

using namespace std::string_literals;

struct Outcome {
  std::string bytes;
  ConvertStatus status;
  RenameState state;
};

// Converts `input` from a route window of `countdown` words, read `piece`
// bytes at a time, with the fast path or the plain loop.
Outcome convert(const std::string& input, int countdown, size_t piece, bool fast) {
  resetRenameState();
  renameState.routeCountdown = countdown;
  MemorySource source{input, piece};
  MemorySink sink;
  auto reader = makeReader(&source);
  auto writer = makeWriter(&sink);
  Outcome outcome;
  outcome.status = fast ? convertLines(reader.get(), writer.get())
                        : convertLinesPlain(reader.get(), writer.get());
  flushBytes(writer.get());
  outcome.bytes = sink.bytes;
  outcome.state = renameState;
  return outcome;
}

void expectSameAsPlain(const std::string& input, int countdown, size_t piece) {
  const Outcome fast = convert(input, countdown, piece, true);
  const Outcome plain = convert(input, countdown, piece, false);
  ASSERT_EQ(fast.status, plain.status);
  ASSERT_EQ(fast.bytes, plain.bytes);
  EXPECT_EQ(fast.state.routeCountdown, plain.state.routeCountdown);
  for (int row = 0; row < kFieldRenameCount; ++row) {
    EXPECT_EQ(fast.state.fieldCounts[row], plain.state.fieldCounts[row]) << row;
  }
  for (int row = 0; row < kRouteSourceRenameCount; ++row) {
    EXPECT_EQ(fast.state.routeSourceCounts[row], plain.state.routeSourceCounts[row]) << row;
  }
  for (int row = 0; row < kRouteDestinationRenameCount; ++row) {
    EXPECT_EQ(fast.state.routeDestinationCounts[row], plain.state.routeDestinationCounts[row])
        << row;
  }
}

// Every name the rules know in every form, near misses of them, and the
// words of ordinary text.
std::vector<std::string> vocabulary() {
  std::vector<std::string> words = {"ROUTE", "ROUTEx", "xROUTE", "Route", "ROUT", "TO",
                                    "Transform", "children", "coord", "point", "rotation",
                                    "0.5", "-12", "1e-3", "\"a", "b\"", "%s", "\xC3\xA9t\xC3\xA9",
                                    "r", "k", "c", "v", "w", "l", "p", "R", "set_", "_changed"};
  auto forms = [&words](const RenameRule& rule) {
    for (std::string_view name : {rule.oldName, rule.newName, rule.setOldName, rule.setNewName,
                                  rule.oldNameChanged, rule.newNameChanged}) {
      const std::string word(name);
      words.push_back(word);
      words.push_back(word + "x");
      words.push_back("x" + word);
      words.push_back(word.substr(0, word.size() - 1));
      words.push_back(word + "\xA0");
    }
  };
  for (const RenameRule& rule : kFieldRenames) forms(rule);
  for (const RenameRule& rule : kRouteSourceRenames) forms(rule);
  for (const RenameRule& rule : kRouteDestinationRenames) forms(rule);
  return words;
}

// Text made of the vocabulary, delimiters (the zero byte among them), route
// statements, and now and then a line far longer than a chunk or a word of
// hundreds of bytes, so that chunk edges fall everywhere.
std::string generatedText(uint64_t seed, size_t size) {
  static const std::vector<std::string> words = vocabulary();
  const std::string delimiters = std::string(kDelimiters) + '\0';
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 7;
  auto next = [&state](uint64_t limit) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % limit;
  };
  std::string text;
  while (text.size() < size) {
    switch (next(40)) {
      case 0:
        text += std::string(next(2000), "aR7 \xF0"[next(5)]);
        break;
      case 1:
        text += "ROUTE " + words[next(words.size())] + "." + words[next(words.size())] + " TO " +
                words[next(words.size())] + "." + words[next(words.size())] + "\n";
        break;
      case 2:
        text += std::string(next(1100), ' ');  // pushes the next word towards a chunk edge
        break;
      case 3:
        text += static_cast<char>(0x80 + next(128));
        break;
      default:
        text += words[next(words.size())];
        text += delimiters[next(delimiters.size())];
        if (next(4) == 0) text += delimiters[next(delimiters.size())];
    }
  }
  return text;
}

TEST(FastPath, SameAsPlainLoopOnGeneratedText) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const std::string text = generatedText(seed, 20000 + seed * 500);
    for (size_t piece : {size_t{1} << 20, size_t{4096}, size_t{997}, size_t{7}}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", piece " << piece);
      expectSameAsPlain(text, static_cast<int>(seed % 7), piece);
    }
  }
}

// Each name placed so that the edge of a 998-byte chunk falls at every
// place in it, before it and just after it, on a line with no line feed.
TEST(FastPath, SameAsPlainLoopWithNamesAtEveryChunkEdge) {
  for (const char* name : {"ROUTE", "keys", "whichChild", "parameters", "rgb", "set_values",
                           "values_changed", "fraction", "add_children"}) {
    for (const char* before : {" ", "x", "\0"}) {
      std::string text;
      for (size_t shift = 0; shift <= 14; ++shift) {
        text += std::string(998 - shift, 'y');
        text += std::string(before, before[0] == '\0' ? 1 : std::strlen(before));
        text += name;
        text += std::string(name) + " ROUTE a.";
        text += name;
        text += " TO b.";
        text += name;
      }
      text += "\n";
      SCOPED_TRACE(name);
      for (int countdown = 0; countdown <= 6; ++countdown) expectSameAsPlain(text, countdown, 4096);
    }
  }
}

struct EdgeCase {
  const char* name;
  std::string input;
  std::string expected;
};

const std::string k995(995, 'y');

// The places where a search that skips words could go wrong.
const EdgeCase kEdgeCases[] = {
    {"NameAtRunStart", "keys", "key"},
    {"NameAtRunEnd", "x keys", "x key"},
    {"NameAfterZeroByte", "\0rgb\0"s, "\0color\0"s},
    {"NameInsideWordIsKept", "xkeys keysx", "xkeys keysx"},
    {"NameAfterNonAsciiIsKept", "\xC3\xA9keys", "\xC3\xA9keys"},
    {"ChunkEdgeStartsAWord", k995 + "xxxkeys\n", k995 + "xxxkey\n"},
    {"ChunkEdgeEndsAWord", k995.substr(1) + " rgbx\n", k995.substr(1) + " colorx\n"},
    {"WindowRunsOnOverChunkEdges", "ROUTE " + k995 + "a.fraction\n",
     "ROUTE " + k995 + "a.fraction\n"},
    {"WindowCountsWordsOfEveryKind", "ROUTE 1 fraction\n", "ROUTE 1 fraction_changed\n"},
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class FastPathEdgeTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(FastPathEdgeTest, ConvertsAndAgreesWithPlainLoop) {
  const EdgeCase& c = GetParam();
  EXPECT_EQ(convert(c.input, 0, 1 << 20, true).bytes, c.expected);
  expectSameAsPlain(c.input, 0, 1 << 20);
}

INSTANTIATE_TEST_SUITE_P(Edges, FastPathEdgeTest, testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
