#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "stream/file_pipeline.h"
#include "testing/gzip_bytes.h"
#include "testing/memory_streams.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

using vrml_finalize::Header;
using vrml_finalize::Start;
using vrml_finalize::WorldConverter;
using Status = WorldConverter::Status;
using Form = WorldConverter::Form;

static_assert(!std::is_copy_constructible_v<WorldConverter> &&
              !std::is_copy_assignable_v<WorldConverter>);
static_assert(std::is_nothrow_move_constructible_v<WorldConverter> &&
              std::is_nothrow_move_assignable_v<WorldConverter>);

const std::string kDraft = "#VRML Draft #2 V2.0 utf8\n";
const std::string kFinal = "#VRML V2.0 utf8\n";

// Longer than the text buffer between the unpacking and the converter
// many times over, with renamed words all through it.
std::string longWorld() {
  std::string text = kDraft;
  for (int line = 0; line < 12000; ++line) {
    text += "DEF S" + std::to_string(line) +
            " Switch { whichChild 0 choices [ ] } ROUTE T.fraction TO I.set_fraction\n";
  }
  return text;
}

// One world fed in pieces of `piece` bytes: the first status other than
// kOk that feed() returned (kOk if none did), then finish()'s.
struct WorldRun {
  Status fed = Status::kOk;
  Status finished = Status::kOk;
  std::string output;
  Form form = Form::kPending;
  Header header = Header::kPending;
  vrml_finalize::Report report;
};

WorldRun runWorld(const std::string& bytes, size_t piece, Start start = Start::kHeaderFirst) {
  WorldRun run;
  WorldConverter converter(&run.output, start);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const Status status = converter.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    if (run.fed == Status::kOk) run.fed = status;
  }
  run.finished = converter.finish();
  run.form = converter.form();
  run.header = converter.header();
  run.report = converter.report();
  return run;
}

struct PieceCase {
  bool gzip;
  size_t piece;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
  *os << (c.gzip ? "gzip" : "text") << " in pieces of " << c.piece;
}

class WorldPieces : public testing::TestWithParam<PieceCase> {};

// Text comes out as a Converter writes it, a gzip stream as one gzip
// stream of that text, wherever the pieces are cut (the magic's two bytes
// apart too).
TEST_P(WorldPieces, ConvertsAsTheTextConverterDoes) {
  const std::string text = longWorld();
  const vrml_finalize::Result expected = vrml_finalize::convert(text);
  ASSERT_EQ(expected.header, Header::kDraft);
  const std::string input = GetParam().gzip ? gzipBytes(text) : text;
  const WorldRun run = runWorld(input, GetParam().piece);
  EXPECT_EQ(run.fed, Status::kOk);
  EXPECT_EQ(run.finished, Status::kOk);
  EXPECT_EQ(run.form, GetParam().gzip ? Form::kGzip : Form::kText);
  EXPECT_EQ(run.header, Header::kDraft);
  EXPECT_EQ(run.report, expected.report);
  // Compared whole, not printed: a difference would flood the log.
  EXPECT_TRUE((GetParam().gzip ? gunzipBytes(run.output) : run.output) == expected.output);
}

INSTANTIATE_TEST_SUITE_P(Cut, WorldPieces,
                         testing::Values(PieceCase{false, 1}, PieceCase{false, 2},
                                         PieceCase{false, 4093}, PieceCase{false, 1 << 24},
                                         PieceCase{true, 1}, PieceCase{true, 2},
                                         PieceCase{true, 7}, PieceCase{true, 1 << 24}),
                         [](const auto& info) {
                           return std::string(info.param.gzip ? "Gzip" : "Text") + "In" +
                                  std::to_string(info.param.piece);
                         });

// The output is what the command line writes for the same .wrz, byte for
// byte: the same name, comment, time and system in its header.
TEST(WorldConverter, GzipOutputIsTheCommandLines) {
  const std::string packed = gzipBytes(kDraft + "keys [ 0 1 ]\n", 9, "lamp.wrl", 987654321);
  MemorySource source;
  source.bytes = packed;
  MemorySink sink;
  auto space = std::make_unique<Workspace>();
  {
    FileText file(&source, space.get());
    ASSERT_TRUE(file.readHeader().compressed);
    ASSERT_EQ(file.convertInto(TextTarget(&sink)).end, ConversionEnd::kConverted);
  }
  const WorldRun run = runWorld(packed, 3);
  ASSERT_EQ(run.finished, Status::kOk);
  EXPECT_EQ(run.output, sink.bytes);

  // And that header is the input's, read back with zlib.
  z_stream stream{};
  ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  gz_header header{};
  unsigned char name[64] = {};
  header.name = name;
  header.name_max = sizeof name - 1;
  ASSERT_EQ(inflateGetHeader(&stream, &header), Z_OK);
  char text[256];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(run.output.data()));
  stream.avail_in = static_cast<uInt>(run.output.size());
  stream.next_out = reinterpret_cast<Bytef*>(text);
  stream.avail_out = sizeof text;
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  inflateEnd(&stream);
  EXPECT_EQ(header.done, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "lamp.wrl");
  EXPECT_EQ(header.time, 987654321u);
  EXPECT_EQ(std::string(text, sizeof text - stream.avail_out), kFinal + "key [ 0 1 ]\n");
}

struct EndCase {
  const char* name;
  std::string input;
  Status status;       // finish()'s
  std::string output;  // unpacked, for a gzip stream that converted
};

std::string packedWorld() { return gzipBytes(kDraft + "keys [ 0 1 ]\n"); }

std::string withTrailerByteFlipped() {
  std::string packed = packedWorld();
  packed[packed.size() - 5] ^= 1;  // the text's CRC
  return packed;
}

const EndCase kEnds[] = {
    {"MembersAreOneText", gzipBytes(kDraft + "ke") + gzipBytes("ys [ 0 1 ]\n"), Status::kOk,
     kFinal + "key [ 0 1 ]\n"},
    {"ZeroPaddingEndsIt", packedWorld() + std::string(600, '\0'), Status::kOk,
     kFinal + "key [ 0 1 ]\n"},
    {"CutInTheTrailer", packedWorld().substr(0, packedWorld().size() - 1), Status::kDamaged, ""},
    {"CutInTheText", gzipBytes(longWorld()).substr(0, 2000), Status::kDamaged, ""},
    {"MagicAlone", "\x1f\x8b", Status::kDamaged, ""},
    {"NoDeflateAfterTheMagic", "\x1f\x8b\x07garbage", Status::kDamaged, ""},
    {"WrongCheck", withTrailerByteFlipped(), Status::kDamaged, ""},
    {"BytesAfterTheStream", packedWorld() + "more", Status::kDamaged, ""},
    {"BytesAfterThePadding", packedWorld() + std::string(3, '\0') + "x", Status::kDamaged, ""},
    // Nothing at all is written for a text that is no draft or final world.
    {"IllegalTextInside", gzipBytes("#VRML V1.0 ascii\nkeys\n"), Status::kIllegalHeader, ""},
    {"EmptyTextInside", gzipBytes(""), Status::kIllegalHeader, ""},
    {"Empty", "", Status::kIllegalHeader, ""},
    {"HalfAMagic", "\x1f", Status::kIllegalHeader, ""},
    {"IllegalText", "#VRML V1.0 ascii\nkeys\n", Status::kIllegalHeader, ""},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class WorldEnds : public testing::TestWithParam<EndCase> {};

// However the bytes are cut, a damaged stream or an illegal header is
// told, by feed() or at the latest by finish(), and told again after.
TEST_P(WorldEnds, EndsAsTheStreamSays) {
  const EndCase& c = GetParam();
  for (size_t piece : {size_t{1}, size_t{1} << 24}) {
    SCOPED_TRACE(piece);
    const WorldRun run = runWorld(c.input, piece);
    EXPECT_EQ(run.finished, c.status);
    EXPECT_TRUE(run.fed == Status::kOk || run.fed == c.status);
    if (c.status == Status::kOk) {
      EXPECT_EQ(gunzipBytes(run.output), c.output);
    } else if (c.status == Status::kIllegalHeader) {
      EXPECT_EQ(run.output, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(World, WorldEnds, testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// A sink that takes `limit` bytes, and counts the calls it has after it
// first refused.
struct RefusingSink {
  std::string bytes;
  size_t limit;
  bool refused = false;
  int callsAfter = 0;
};

bool writeRefusing(void* sink, const char* bytes, size_t size) {
  auto* refusing = static_cast<RefusingSink*>(sink);
  if (refusing->refused) ++refusing->callsAfter;
  if (refusing->bytes.size() + size > refusing->limit) {
    refusing->refused = true;
    return false;
  }
  refusing->bytes.append(bytes, size);
  return true;
}

// A refused write stops the conversion: told again by every call until
// finish(), nothing more is written, and then kFinished.
TEST(WorldConverter, RefusedWriteStopsIt) {
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    const std::string text = longWorld();
    const std::string input = gzip ? gzipBytes(text) : text;
    RefusingSink sink{"", 1000};
    WorldConverter converter(writeRefusing, &sink);
    Status status = Status::kOk;
    for (size_t at = 0; at < input.size() && status == Status::kOk; at += 512) {
      status = converter.feed(input.substr(at, 512));
    }
    // The compressor may hold all of the text: then only its end is refused.
    if (status == Status::kOk) status = converter.finish();
    EXPECT_EQ(status, Status::kWriteFailed);
    EXPECT_EQ(converter.feed(input.substr(0, 512)), Status::kWriteFailed);
    EXPECT_NE(converter.finish(), Status::kOk);
    EXPECT_EQ(converter.feed(input.substr(0, 512)), Status::kFinished);
    EXPECT_EQ(sink.callsAfter, 0);
  }
}

// After finish() the world is complete: nothing more is taken or written.
TEST(WorldConverter, NothingAfterFinish) {
  for (const std::string& input : {kDraft + "keys\n", gzipBytes(kDraft + "keys\n")}) {
    std::string output;
    WorldConverter converter(&output);
    ASSERT_EQ(converter.feed(input), Status::kOk);
    ASSERT_EQ(converter.finish(), Status::kOk);
    const std::string done = output;
    EXPECT_EQ(converter.feed(input), Status::kFinished);
    EXPECT_EQ(converter.finish(), Status::kFinished);
    EXPECT_EQ(output, done);
  }
}

// The first two bytes decide, and only they.
TEST(WorldConverter, FormFromTheFirstTwoBytes) {
  const std::string packed = packedWorld();
  std::string output;
  WorldConverter gzip(&output);
  ASSERT_EQ(gzip.feed(packed.substr(0, 1)), Status::kOk);
  EXPECT_EQ(gzip.form(), Form::kPending);
  ASSERT_EQ(gzip.feed(packed.substr(1, 1)), Status::kOk);
  EXPECT_EQ(gzip.form(), Form::kGzip);
  // A text that begins with the magic's first byte is text.
  WorldConverter text(&output);
  ASSERT_EQ(text.feed("\x1f"), Status::kOk);
  EXPECT_EQ(text.feed(kFinal), Status::kIllegalHeader);
  EXPECT_EQ(text.form(), Form::kText);
}

// A converter moved in the middle of a gzip stream goes on where it was.
TEST(WorldConverter, MovedMidStreamGoesOn) {
  const std::string text = longWorld();
  const std::string packed = gzipBytes(text);
  std::string output;
  WorldConverter first(&output);
  ASSERT_EQ(first.feed(packed.substr(0, packed.size() / 2)), Status::kOk);
  WorldConverter second(std::move(first));
  ASSERT_EQ(second.feed(packed.substr(packed.size() / 2, 100)), Status::kOk);
  std::string unused;
  WorldConverter third(&unused);
  third = std::move(second);
  ASSERT_EQ(third.feed(packed.substr(packed.size() / 2 + 100)), Status::kOk);
  ASSERT_EQ(third.finish(), Status::kOk);
  EXPECT_EQ(unused, "");
  EXPECT_TRUE(gunzipBytes(output) == vrml_finalize::convert(text).output);
}

// A byte-order mark inside the stream is kept where it may stand.
TEST(WorldConverter, MarkInsideTheStream) {
  const std::string packed = gzipBytes("\xEF\xBB\xBF" + kDraft + "keys\n");
  const WorldRun marked = runWorld(packed, 1, Start::kMarkBeforeHeader);
  ASSERT_EQ(marked.finished, Status::kOk);
  EXPECT_EQ(gunzipBytes(marked.output), "\xEF\xBB\xBF" + kFinal + "key\n");
  EXPECT_EQ(runWorld(packed, 1).finished, Status::kIllegalHeader);
}

}  // namespace
