/*
 * Checks that a streaming conversion gives the same output, header and report wherever its input
 * is cut into pieces. Small helpers feed a text in equal pieces or in two parts, call finish(),
 * and then collect the header and the report beside the output string. Tables of hand-written
 * cases cover the header line and the renaming of words, while worlds generated from a seed are
 * compared with convertPlainly() as the reference. The remaining tests follow a converter through
 * its life: moved in mid-text, stopped by its sink, called after finish(), and run beside another
 * one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "rewrite/rename_rules.h"
#include "rewrite/tokenizer.h"
#include "testing/plain_conversion.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

using namespace std::string_literals;
using vrml_finalize::Converter;
using vrml_finalize::Header;

// A copy would write to the same sink as the original: only moves.
static_assert(!std::is_copy_constructible_v<Converter> && !std::is_copy_assignable_v<Converter>);
static_assert(std::is_nothrow_move_constructible_v<Converter> &&
              std::is_nothrow_move_assignable_v<Converter>);

// A string sink takes every byte: a call may find the header illegal, but
// it never fails a write, and before finish() it is never refused.
bool accepted(Converter::Status status) {
  return status == Converter::Status::kOk || status == Converter::Status::kIllegalHeader;
}

// Converts `text` fed in pieces of `piece` bytes (the last one shorter).
vrml_finalize::Result convertInPieces(std::string_view text, size_t piece) {
  vrml_finalize::Result result;
  // The converter keeps a pointer to result.output and appends to it, so `result` has to be
  // declared first and stay in place while pieces are fed.
  Converter converter(&result.output);
  // An empty text is not fed at all: the loop is skipped, and finish() alone decides that the
  // header is illegal.
  for (size_t at = 0; at < text.size(); at += piece) {
    EXPECT_TRUE(accepted(converter.feed(text.substr(at, piece))));
  }
  // The header and the report are read after this call, because a last word without a delimiter
  // behind it is still held back: in a text ending in "keys" it is finish() that renames and
  // counts it.
  EXPECT_TRUE(accepted(converter.finish()));
  result.header = converter.header();
  result.report = converter.report();
  return result;
}

// Converts `text` fed as two pieces cut at `cut`.
vrml_finalize::Result convertCutAt(std::string_view text, size_t cut) {
  // `cut` may be at most text.size(), since substr() throws beyond that. A cut at 0 or at the very
  // end feeds one empty piece, which must change nothing.
  vrml_finalize::Result result;
  Converter converter(&result.output);
  EXPECT_TRUE(accepted(converter.feed(text.substr(0, cut))));
  EXPECT_TRUE(accepted(converter.feed(text.substr(cut))));
  EXPECT_TRUE(accepted(converter.finish()));
  result.header = converter.header();
  result.report = converter.report();
  return result;
}

// A differing output ends this function, and the reports are then not compared; the calling test
// still goes on with its next piece or seed.
void expectSame(const vrml_finalize::Result& got, const vrml_finalize::Result& expected) {
  EXPECT_EQ(got.header, expected.header);
  ASSERT_EQ(got.output, expected.output);
  EXPECT_EQ(got.report.text(), expected.report.text());
  EXPECT_TRUE(got.report == expected.report);
}

// The draft header is 24 bytes long and the final one 15, so a converted text starts 9 bytes
// shorter than its input, unless it had the final header already.
const std::string kDraft = "#VRML Draft #2 V2.0 utf8";
const std::string kFinal = "#VRML V2.0 utf8";
// 1205 bytes, enough to take the header line past 998. The name at its end would turn into "key"
// if the converter took the line to be over too early.
const std::string kLong = std::string(1200, 'k') + " keys";

// For an illegal header `output` is empty: the converter writes nothing before the header is
// decided, so even the bytes it has seen do not come out.
struct HeaderCase {
  const char* name;
  std::string input;
  Header header;
  std::string output;
};

// The header line is the whole first line, however long and however it ends.
const HeaderCase kHeaderCases[] = {
    {"DraftThenLineFeed", kDraft + "\nkeys\n", Header::kDraft, kFinal + "\nkey\n"},
    {"RestOfLineIsKept", kDraft + " keys %s\nkeys", Header::kDraft, kFinal + " keys %s\nkey"},
    {"NoLineEnd", kDraft, Header::kDraft, kFinal},
    {"ZeroByteOnHeaderLine", kDraft + "\0keys\n"s, Header::kDraft, kFinal + "\0keys\n"s},
    {"FinalHeader", kFinal + "abc keys\nkeys", Header::kFinal, kFinal + "abc keys\nkey"},
    {"LongLineFeedLine", kDraft + kLong + "\nkeys", Header::kDraft, kFinal + kLong + "\nkey"},
    {"CarriageReturnLineFeed", kDraft + " keys\r\nkeys\r\n", Header::kDraft,
     kFinal + " keys\r\nkey\r\n"},
    {"LongCarriageReturnLineFeedLine", kDraft + kLong + "\r\nkeys", Header::kDraft,
     kFinal + kLong + "\r\nkey"},
    {"LoneCarriageReturns", kDraft + "\rDEF A Switch { whichChild 0 }\r", Header::kDraft,
     kFinal + "\rDEF A Switch { whichChoice 0 }\r"},
    {"LongLoneCarriageReturnLine", kDraft + kLong + "\rkeys\rkeys", Header::kDraft,
     kFinal + kLong + "\rkey\rkey"},
    {"LineEndsRightAfterHeader", kDraft + "\r", Header::kDraft, kFinal + "\r"},
    {"Empty", "", Header::kIllegal, ""},
    {"ShortOfTheHeader", kDraft.substr(0, 23), Header::kIllegal, ""},
    {"LineEndsInsideTheHeader", "#VRML Draft\n#2 V2.0 utf8\n", Header::kIllegal, ""},
    {"Version1", "#VRML V1.0 ascii\n", Header::kIllegal, ""},
    {"LeadingTab", "\t" + kDraft + "\n", Header::kIllegal, ""},
    {"ZeroByteInsideHeader", "#VRML Draft\0#2 V2.0 utf8\n"s, Header::kIllegal, ""},
    {"HeaderOnSecondLine", "x\n" + kDraft + "\n", Header::kIllegal, ""},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// HeaderCase. A failure then shows the name of the case instead of the raw contents of the struct.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderLineTest : public testing::TestWithParam<HeaderCase> {};

// In FinalHeader the line feed comes after 23 bytes, which are all held for the header's test. The
// first 15 match, and the other 8, "abc keys", must follow the new header unchanged.
TEST_P(HeaderLineTest, ChecksAndRewritesWhateverThePieces) {
  const HeaderCase& c = GetParam();
  // 24 bytes end exactly with the draft header and 25 take one byte more; 1 and 5 spread it over
  // several calls; 998 cuts inside the long lines; the last size takes each case whole.
  for (size_t piece : {size_t{1}, size_t{5}, size_t{24}, size_t{25}, size_t{998}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    const vrml_finalize::Result result = convertInPieces(c.input, piece);
    EXPECT_EQ(result.header, c.header);
    EXPECT_EQ(result.output, c.output);
  }
}

// The names become parts of test names, so they have to be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Lines, HeaderLineTest, testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A byte-order mark before the header: no header where the header must come
// first; where a mark may stand first, passed over for the test and kept in
// front of the new header, whatever the pieces. Only a whole mark counts.
TEST(Converter, ByteOrderMarkBeforeTheHeader) {
  const std::string mark = "\xEF\xBB\xBF";
  // MarkAlone shows why the mark is not written as soon as it is complete: finish() then finds no
  // header bytes, the header is illegal, and the output has to stay empty.
  struct Case {
    const char* name;
    std::string input;
    Header header;       // where a mark may stand first
    std::string output;  // likewise
  } cases[] = {
      {"MarkThenDraft", mark + kDraft + " keys\nkeys\n", Header::kDraft,
       mark + kFinal + " keys\nkey\n"},
      {"MarkThenFinal", mark + kFinal + "\nkeys", Header::kFinal, mark + kFinal + "\nkey"},
      {"NoMark", kDraft + "\nkeys", Header::kDraft, kFinal + "\nkey"},
      {"MarkAlone", mark, Header::kIllegal, ""},
      {"TwoMarks", mark + mark + kDraft + "\n", Header::kIllegal, ""},
      {"HalfAMark", "\xEF\xBB" + kDraft + "\n", Header::kIllegal, ""},
      {"MarkThenBlank", mark + " " + kDraft + "\n", Header::kIllegal, ""},
      // Elsewhere it is three word bytes like any others: part of the word.
      {"MarkOnSecondLine", kDraft + "\n" + mark + "keys " + mark + "\n", Header::kDraft,
       kFinal + "\n" + mark + "keys " + mark + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sizes 1 and 2 cut inside the three bytes of the mark, 3 ends right behind it, 4 takes one
    // header byte along, and 27 is the mark with the whole draft header.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{27}, size_t{1} << 20}) {
      SCOPED_TRACE(piece);
      for (const vrml_finalize::Start start :
           {vrml_finalize::Start::kHeaderFirst, vrml_finalize::Start::kMarkBeforeHeader}) {
        std::string output;
        Converter converter(&output, start);
        for (size_t at = 0; at < c.input.size(); at += piece) {
          EXPECT_TRUE(accepted(converter.feed(std::string_view(c.input).substr(at, piece))));
        }
        EXPECT_TRUE(accepted(converter.finish()));
        // Without a whole mark in front both ways of starting must agree. HalfAMark belongs here:
        // its two bytes are handed back to the header's test, which fails just as it does when no
        // mark is looked for.
        const bool marked = c.input.compare(0, mark.size(), mark) == 0;
        if (start == vrml_finalize::Start::kMarkBeforeHeader || !marked) {
          EXPECT_EQ(converter.header(), c.header);
          EXPECT_EQ(output, c.output);
        } else {
          EXPECT_EQ(converter.header(), Header::kIllegal);
          EXPECT_EQ(output, "");
        }
      }
    }
  }
}

// Strings and comments give a name no protection, as the expected texts show: the rgb in "a rgb b"
// stands between blanks and is replaced, while in "rgb.wrl" the quotation mark is part of the word
// and keeps it from matching.
struct BodyCase {
  const char* name;
  std::string body;      // after a draft header line
  std::string expected;
};

// Puts a name across the 998th byte of its line: in NameAcross998 the blank is byte 996 and "keys"
// takes bytes 997 to 1000, so a cut after 998 would leave "ke" and "ys", neither of them a name.
const std::string k995(995, 'y');

const BodyCase kBodyCases[] = {
    {"Switch", "Switch { whichChild 0 choices [ ] }\n", "Switch { whichChoice 0 choice [ ] }\n"},
    {"CommentsAndStrings", "# keys\nurl \"rgb.wrl\" \"a rgb b\" 'values'\n",
     "# key\nurl \"rgb.wrl\" \"a color b\" 'values'\n"},
    {"RouteAcrossLines", "ROUTE Timer.fraction\nTO Interp.set_values\n",
     "ROUTE Timer.fraction_changed\nTO Interp.set_keyValue\n"},
    {"CommentShiftsTheWindow", "ROUTE S.out # note\nTO G.add_children\n",
     "ROUTE S.out # note\nTO G.add_children\n"},
    {"RouteInCommentOpensTheWindow", "# ROUTE\nA.fraction\n", "# ROUTE\nA.fraction_changed\n"},
    {"ZeroBytes", "keys\0keys\n\0\0rgb\0"s, "key\0key\n\0\0color\0"s},
    {"CarriageReturnIsADelimiter", "keys\r\nrgb\rrgb", "key\r\ncolor\rcolor"},
    {"NameInsideWordIsKept", "xkeys keysx \xC3\xA9keys", "xkeys keysx \xC3\xA9keys"},
    // Where a reader of 998-byte pieces of a line would cut.
    {"WordAcross998IsWhole", k995.substr(1) + " keyskeys\nkeys\n", k995.substr(1) + " keyskeys\nkey\n"},
    {"NameAcross998", k995 + " keys rgb\n", k995 + " key color\n"},
    {"RouteOverLongLine", "ROUTE " + k995 + "Clock.fraction TO B.add_children\n",
     "ROUTE " + k995 + "Clock.fraction_changed TO B.addChildren\n"},
    {"LongWordInWindowCountsOnce", "ROUTE " + std::string(900, 'w') + ".fraction TO X.y\n",
     "ROUTE " + std::string(900, 'w') + ".fraction_changed TO X.y\n"},
    {"LineGrowsBeyondItsLength", [] { std::string s; for (int i = 0; i < 400; ++i) s += "rgb "; return s; }(),
     [] { std::string s; for (int i = 0; i < 400; ++i) s += "color "; return s; }()},
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BodyTest : public testing::TestWithParam<BodyCase> {};

// Every case fed whole, a byte at a time, and cut at every place.
TEST_P(BodyTest, ConvertsWordsWholeAcrossEveryCut) {
  const BodyCase& c = GetParam();
  const std::string input = kDraft + "\n" + c.body;
  const std::string expected = kFinal + "\n" + c.expected;
  EXPECT_EQ(vrml_finalize::convert(input).output, expected);
  EXPECT_EQ(convertInPieces(input, 1).output, expected);
  // Both ends are included, so the first and the last round feed an empty piece. The cuts also
  // fall inside the header line. The assertion stops at the first bad cut, which keeps one fault
  // from being reported for every later cut.
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    ASSERT_EQ(convertCutAt(input, cut).output, expected) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Words, BodyTest, testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cuts fall inside Clock, fraction, add_children and kkeys. The last is not a name, though its
// second piece starts with "eys", so "keys" is counted once, for the word that only finish()
// completes.
TEST(Converter, CountsAWordCutByPiecesOnce) {
  Converter converter([](void*, const char*, size_t) { return true; }, nullptr);
  for (const std::string& piece :
       {kDraft + "\nROUTE Clo", std::string("ck.frac"), std::string("tion TO B.add_ch"),
        std::string("ildren kk"), std::string("eys keys")}) {
    EXPECT_EQ(converter.feed(piece), Converter::Status::kOk);
  }
  EXPECT_EQ(converter.finish(), Converter::Status::kOk);
  // The report goes by rule and not by place in the text: keys is the last word renamed, yet it is
  // listed first.
  EXPECT_EQ(converter.report().text(),
            "Replaced 1 occurrence of keys with key\n"
            "Replaced 1 occurrence of fraction with fraction_changed\n"
            "Replaced 1 occurrence of add_children with addChildren\n");
  ASSERT_EQ(converter.report().fired().size(), 3u);
  EXPECT_EQ(converter.report().fired()[1].newName, "fraction_changed");
}

// A converter moved mid-text, by construction and by assignment, goes on
// where it was, into the same sink: the header seen, the word held back,
// the route window and the counts all move with it.
TEST(Converter, MovedConverterGoesOnIntoTheSameSink) {
  const std::string text = kDraft + "\nROUTE Clock.fraction TO B.add_children rgb keys";
  // The first cut leaves 10 of the 24 header bytes held with the header undecided. The second
  // falls after "frac", with half a name held and the route window open.
  const size_t inHeader = 10, inWord = text.find("tion TO");
  std::string output = "before|";  // a string sink appends
  Converter first(&output);
  EXPECT_EQ(first.feed(std::string_view(text).substr(0, inHeader)), Converter::Status::kOk);
  // From here on `first` has given its state away and must not be fed, as feed() would reach
  // through an empty pointer. The same goes for `second` after the assignment below.
  Converter second(std::move(first));
  EXPECT_EQ(second.feed(std::string_view(text).substr(inHeader, inWord - inHeader)),
            Converter::Status::kOk);
  std::string other;
  Converter third(&other);
  // `third` already had a sink of its own. The assignment has to replace that as well, so `other`
  // must still be empty at the end.
  third = std::move(second);
  EXPECT_EQ(third.feed(std::string_view(text).substr(inWord)), Converter::Status::kOk);
  EXPECT_EQ(third.finish(), Converter::Status::kOk);
  EXPECT_EQ(third.header(), Header::kDraft);
  const vrml_finalize::Result whole = vrml_finalize::convert(text);
  EXPECT_EQ(output, "before|" + whole.output);
  EXPECT_EQ(other, "");
  EXPECT_EQ(third.report().text(), whole.report.text());
  EXPECT_EQ(whole.report.fired().size(), 4u);
}

TEST(Converter, StopsAtTheFirstRefusedWrite) {
  // The sink takes a write whole or not at all. With a limit of 40, the header and its line feed
  // make 16 bytes, and "color key color key " brings them to 36; the next "color" would make 41
  // and is refused.
  struct Sink {
    std::string bytes;
    size_t limit;
  } sink{"", 40};
  const vrml_finalize::WriteFunction write = [](void* to, const char* bytes, size_t size) {
    auto* s = static_cast<Sink*>(to);
    if (s->bytes.size() + size > s->limit) return false;
    s->bytes.append(bytes, size);
    return true;
  };
  Converter converter(write, &sink);
  std::string body;
  for (int i = 0; i < 100; ++i) body += "rgb keys ";
  EXPECT_EQ(converter.feed(kDraft + "\n" + body), Converter::Status::kWriteFailed);
  const size_t written = sink.bytes.size();
  // The failure is kept in the converter's status, so both calls return it before they reach the
  // sink, and the size stays as it was.
  EXPECT_EQ(converter.feed("rgb"), Converter::Status::kWriteFailed);
  EXPECT_EQ(converter.finish(), Converter::Status::kWriteFailed);
  EXPECT_EQ(sink.bytes.size(), written);
  EXPECT_LE(written, 40u);
}

// Once finish() has ended the text, a feed() or a second finish() is
// refused and writes nothing, whatever the text came to: the held-back end
// of a word was written by the first finish() and must not be taken up
// again, and a pending header must not be decided twice.
TEST(Converter, FeedOrFinishAfterFinishIsRefusedAndWritesNothing) {
  // `first` is what the first finish() returns. For the header cut short feed() still answers kOk,
  // since 8 bytes decide nothing; finish() settles it.
  struct Case {
    const char* name;
    std::string text;
    Converter::Status first;
  };
  const Case cases[] = {
      {"draft ending in a word", kDraft + "\nShape { key", Converter::Status::kOk},
      {"final", "#VRML V2.0 utf8\nkeys", Converter::Status::kOk},
      {"header cut short", "#VRML Dr", Converter::Status::kIllegalHeader},
      {"illegal", "#VRML V1.0 ascii\n", Converter::Status::kIllegalHeader},
      {"empty", "", Converter::Status::kIllegalHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    Converter converter(&output);
    EXPECT_TRUE(accepted(converter.feed(c.text)));
    EXPECT_EQ(converter.finish(), c.first);
    const std::string written = output;
    const Header header = converter.header();
    const vrml_finalize::Report report = converter.report();
    // In the first case "key" was held back and written by finish(); joined to this "s" it would
    // make a name. For the illegal texts kFinished must also take the place of the earlier
    // kIllegalHeader.
    EXPECT_EQ(converter.feed("s keys\n"), Converter::Status::kFinished);
    EXPECT_EQ(converter.finish(), Converter::Status::kFinished);
    EXPECT_EQ(converter.feed(kDraft + "\n"), Converter::Status::kFinished);
    EXPECT_EQ(output, written);
    EXPECT_EQ(converter.header(), header);
    EXPECT_EQ(converter.report(), report);
  }
}

TEST(Converter, IllegalHeaderWritesNothingMore) {
  std::string out;
  Converter converter(&out);
  // The line feed comes after 16 bytes, fewer than a draft header has, but the end of the line
  // settles the test at once.
  EXPECT_EQ(converter.feed("#VRML V1.0 ascii\nkeys"), Converter::Status::kIllegalHeader);
  EXPECT_EQ(converter.feed("keys"), Converter::Status::kIllegalHeader);
  EXPECT_EQ(converter.finish(), Converter::Status::kIllegalHeader);
  EXPECT_EQ(converter.header(), Header::kIllegal);
  EXPECT_EQ(out, "");
}

// Every name the rules know in every form, near misses of them, and the
// words of ordinary text.
std::vector<std::string> vocabulary() {
  std::vector<std::string> words = {"ROUTE", "ROUTEx", "xROUTE", "Route", "ROUT", "TO",
                                    "Transform", "children", "0.5", "-12", "\"a", "b\"", "%s",
                                    "\xC3\xA9t\xC3\xA9", "r", "k", "w", "R", "set_", "_changed"};
  auto forms = [&words](const RenameRule& rule) {
    for (std::string_view name : {rule.oldName, rule.newName, rule.setOldName, rule.setNewName,
                                  rule.oldNameChanged, rule.newNameChanged}) {
      const std::string word(name);
      // For "keys" this gives keys, keysx, xkeys, eys, and keys followed by a byte above the ASCII
      // range. A rule's names must not be empty, because substr(1) would throw.
      for (const std::string& form : {word, word + "x", "x" + word, word.substr(1), word + "\xA0"}) {
        words.push_back(form);
      }
    }
  };
  for (const RenameRule& rule : kFieldRenames) forms(rule);
  for (const RenameRule& rule : kRouteSourceRenames) forms(rule);
  for (const RenameRule& rule : kRouteDestinationRenames) forms(rule);
  return words;
}

// A draft world of the vocabulary, delimiters (the zero byte among them),
// route statements, long runs of one byte, long words and long lines.
std::string generatedWorld(uint64_t seed, size_t size) {
  static const std::vector<std::string> words = vocabulary();
  const std::string delimiters = std::string(kDelimiters) + '\0';
  // A small xorshift generator, seeded so that a failing world can be made again from its number.
  // Its state must not be zero, which would stay zero for good; the added 7 keeps seed 0 away from
  // that.
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 7;
  auto next = [&state](uint64_t limit) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % limit;
  };
  std::string text = kDraft + (seed % 3 == 0 ? "\r" : seed % 3 == 1 ? "\n" : "\r\n");
  while (text.size() < size) {
    // Three of the forty values add something special, the other 37 a word with one or two
    // delimiters. A run of one byte or a lone high byte gets no delimiter, so it can grow together
    // with what follows it. The result may end a little beyond `size`, as the last item is not
    // cut.
    switch (next(40)) {
      case 0:
        text += std::string(next(200), "aR7 \xF0"[next(5)]);
        break;
      case 1:
        text += "ROUTE " + words[next(words.size())] + "." + words[next(words.size())] + " TO " +
                words[next(words.size())] + "." + words[next(words.size())] + "\n";
        break;
      case 2:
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

TEST(Converter, SameAsThePlainReadingInPiecesOfAnySize) {
  // Thirty consecutive seeds use each of the three line ends after the header ten times, with
  // texts from about 20500 to 35000 bytes; the largest piece therefore feeds a text whole.
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    const std::string text = generatedWorld(seed, 20000 + seed * 500);
    const vrml_finalize::Result plain = convertPlainly(text);
    for (size_t piece : {size_t{1} << 20, size_t{4096}, size_t{998}, size_t{19}, size_t{7}, size_t{1}}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", piece " << piece);
      expectSame(convertInPieces(text, piece), plain);
    }
  }
}

// The block searches read 16, 32 or 64 bytes at a time: a name cut by a
// piece at every offset of those blocks must still be found.
TEST(Converter, SameAsThePlainReadingCutAtEveryOffset) {
  // Kept short because each cut converts the whole text again, so the work grows with the square
  // of its length.
  const std::string text = generatedWorld(99, 3000);
  const vrml_finalize::Result plain = convertPlainly(text);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    expectSame(convertCutAt(text, cut), plain);
  }
}

TEST(Converter, TwoConversionsInterleavedAreIndependent) {
  const std::string first = generatedWorld(7, 50000);
  const std::string second = generatedWorld(8, 50000);
  vrml_finalize::Result a, b;
  Converter one(&a.output), two(&b.output);
  // The two texts overshoot 50000 bytes by different amounts, so each has its own bounds check;
  // substr() would throw once `at` lay beyond the shorter one.
  for (size_t at = 0; at < first.size() || at < second.size(); at += 333) {
    if (at < first.size()) {
      EXPECT_TRUE(accepted(one.feed(std::string_view(first).substr(at, 333))));
    }
    if (at < second.size()) {
      EXPECT_TRUE(accepted(two.feed(std::string_view(second).substr(at, 333))));
    }
  }
  EXPECT_EQ(one.finish(), Converter::Status::kOk);
  EXPECT_EQ(two.finish(), Converter::Status::kOk);
  a.header = one.header();
  a.report = one.report();
  b.header = two.header();
  b.report = two.report();
  expectSame(a, convertPlainly(first));
  expectSame(b, convertPlainly(second));
}

TEST(Converter, ConversionsOnTwoThreadsAtOnce) {
  std::vector<std::string> worlds;
  for (uint64_t seed = 20; seed < 24; ++seed) worlds.push_back(generatedWorld(seed, 400000));
  // Sized before the thread starts: one thread fills the odd places and the other the even ones,
  // so they need no lock, but the vector must not grow meanwhile.
  std::vector<vrml_finalize::Result> results(worlds.size());
  auto work = [&](size_t from) {
    for (size_t i = from; i < worlds.size(); i += 2) results[i] = convertInPieces(worlds[i], 4093);
  };
  std::thread other(work, 1);
  work(0);
  // The results may be read only after this, since the other thread writes its half of them until
  // it ends.
  other.join();
  for (size_t i = 0; i < worlds.size(); ++i) expectSame(results[i], convertPlainly(worlds[i]));
}

}  // namespace
