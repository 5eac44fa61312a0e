#include "stream/file_pipeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "testing/gzip_bytes.h"
#include "testing/memory_streams.h"

namespace {

using vrml_finalize::Header;

const std::string kDraft = "#VRML Draft #2 V2.0 utf8\n";
const std::string kFinal = "#VRML V2.0 utf8\n";

// What a caller does once the header is known.
enum class Step {
  kConvert,    // converts into memory
  kStop,       // reads no further
  kReadToEnd,  // reads to the end without converting
};

// How a caller's use of the text ended.
enum class End { kConverted, kStopped, kReadFailed, kWriteFailed };

// What the tap sees of the text.
struct SeenText {
  std::string bytes;
  void see(const char* seen, size_t size) { bytes.append(seen, size); }
};

// One file's text as the callers take it: the header first, then the step,
// into an output in memory; an illegal header always stops.
struct PipelineRun {
  TextStart start;
  std::string kept;       // the text readHeader kept
  size_t headerRead = 0;  // input bytes read by then
  End end = End::kReadFailed;
  Conversion conversion;
  SeenText read;  // what the tap saw
  MemorySink sink;
};


End endOf(ConversionEnd end) {
  switch (end) {
    case ConversionEnd::kConverted: return End::kConverted;
    case ConversionEnd::kReadFailed: return End::kReadFailed;
    case ConversionEnd::kWriteFailed: return End::kWriteFailed;
  }
  return End::kReadFailed;
}

std::unique_ptr<PipelineRun> runPipeline(const std::string& input, Step step,
                                         size_t piece = 1 << 20,
                                         size_t limit = std::string::npos,
                                         bool uncompressed = false) {
  static auto space = std::make_unique<Workspace>();
  MemorySource source;
  source.bytes = input;
  source.piece = piece;
  auto run = std::make_unique<PipelineRun>();
  run->sink.limit = limit;
  FileText text(&source, space.get());
  run->start = text.readHeader();
  run->kept.assign(text.keptText(), text.keptSize());
  run->headerRead = source.offset;
  if (!run->start.readable) return run;
  run->end = End::kStopped;
  if (run->start.header == Header::kIllegal || step == Step::kStop) return run;
  if (step == Step::kReadToEnd) {
    if (!text.readToEnd()) run->end = End::kReadFailed;
    return run;
  }
  TextTarget target(&run->sink);
  if (uncompressed) target.uncompressed();
  target.watchedBy(&run->read);
  run->conversion = text.convertInto(target);
  run->end = endOf(run->conversion.end);
  return run;
}

struct PipelineCase {
  const char* name;
  std::string input;
  Step step;
  size_t piece;
  End end;
  Header header;
  std::string written;  // the output, unpacked when the input was compressed
};

// More than every buffer of the way holds, the same line many times.
constexpr int kLongLines = 30000;

std::string longText(const std::string& header, const std::string& line) {
  std::string text = header;
  for (int count = 0; count < kLongLines; ++count) text += line;
  return text;
}

std::string longWorld() { return longText(kDraft, "Shape { keys [ 0 1 ] }\n"); }
std::string longConverted() { return longText(kFinal, "Shape { key [ 0 1 ] }\n"); }

std::string cutStream() {
  const std::string packed = gzipBytes(longWorld());
  return packed.substr(0, packed.size() / 2);
}

const PipelineCase kCases[] = {
    {"DraftConverted", kDraft + "keys\n", Step::kConvert, 1 << 20,
     End::kConverted, Header::kDraft, kFinal + "key\n"},
    {"OneByteAtATime", kDraft + "keys\n", Step::kConvert, 1, End::kConverted,
     Header::kDraft, kFinal + "key\n"},
    {"FinalConvertedToo", kFinal + "keys\n", Step::kConvert, 1 << 20,
     End::kConverted, Header::kFinal, kFinal + "key\n"},
    {"IllegalStopsWithNothingWritten", "#VRML V1.0 ascii\nkeys\n", Step::kConvert,
     1 << 20, End::kStopped, Header::kIllegal, ""},
    {"EmptyIsIllegal", "", Step::kConvert, 1 << 20, End::kStopped,
     Header::kIllegal, ""},
    {"StopWritesNothing", kDraft + "keys\n", Step::kStop, 1 << 20, End::kStopped,
     Header::kDraft, ""},
    {"LongerThanTheBuffers", longWorld(), Step::kConvert, 1 << 20,
     End::kConverted, Header::kDraft, longConverted()},
    {"CompressedConverted", gzipBytes(kDraft + "keys\n"), Step::kConvert, 7,
     End::kConverted, Header::kDraft, kFinal + "key\n"},
    {"CompressedCutFails", cutStream(), Step::kConvert,
     1 << 20, End::kReadFailed, Header::kDraft, ""},
    // Stopped at the first line, a cut stream goes unnoticed; read to its
    // end, it shows.
    {"CutUnseenWhenStopped", cutStream(), Step::kStop,
     1 << 20, End::kStopped, Header::kDraft, ""},
    {"CutSeenWhenReadToEnd", cutStream(), Step::kReadToEnd,
     1 << 20, End::kReadFailed, Header::kDraft, ""},
    {"WholeStreamReadToEnd", gzipBytes(longWorld()), Step::kReadToEnd, 1 << 20,
     End::kStopped, Header::kDraft, ""},
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class PipelineTest : public testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTest, EndsAsTheCallerSaid) {
  const PipelineCase& c = GetParam();
  const auto run = runPipeline(c.input, c.step, c.piece);
  EXPECT_EQ(run->end, c.end);
  EXPECT_TRUE(run->start.readable);
  EXPECT_EQ(run->start.header, c.header);
  const bool compressed = c.input.compare(0, 2, "\x1f\x8b") == 0;
  EXPECT_EQ(run->start.compressed, compressed);
  if (c.end != End::kConverted) {
    // A failed or stopped text leaves at most some of its bytes with the
    // caller, who drops them.
    if (c.end == End::kStopped) {
      EXPECT_EQ(run->sink.bytes, "");
    }
    return;
  }
  const std::string text = compressed ? gunzipBytes(c.input) : c.input;
  // The header was read from the text's own first bytes, and kept.
  EXPECT_EQ(run->kept, text.substr(0, run->kept.size()));
  const std::string& out = run->sink.bytes;
  // Compared as a whole, not printed: the long case would flood the log.
  EXPECT_TRUE((compressed ? gunzipBytes(out) : out) == c.written);
  // The tap saw the whole text, the kept bytes too, once.
  EXPECT_TRUE(run->read.bytes == text);
}

INSTANTIATE_TEST_SUITE_P(File, PipelineTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A compressed world is written back under the name, comment, time and
// system its header had.
TEST(PipelineGzip, KeepsTheHeader) {
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  header.time = 987654321;
  header.os = 11;
  header.name = reinterpret_cast<Bytef*>(const_cast<char*>("lamp.wrl"));
  header.comment = reinterpret_cast<Bytef*>(const_cast<char*>("from the archive"));
  ASSERT_EQ(deflateSetHeader(&stream, &header), Z_OK);
  const std::string text = kDraft + "rgb\n";
  std::string packed(1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&packed[0]);
  stream.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);

  const auto run = runPipeline(packed, Step::kConvert);
  ASSERT_EQ(run->end, End::kConverted);
  const std::string& out = run->sink.bytes;
  EXPECT_EQ(gunzipBytes(out), kFinal + "color\n");
  // The fixed header: flags (name and comment), time, then the system byte.
  ASSERT_GT(out.size(), 10u);
  EXPECT_EQ(out[3] & 0x18, 0x18);
  EXPECT_EQ(static_cast<unsigned char>(out[4]) | static_cast<unsigned char>(out[5]) << 8 |
                static_cast<unsigned char>(out[6]) << 16 |
                static_cast<unsigned long>(static_cast<unsigned char>(out[7])) << 24,
            987654321ul);
  EXPECT_EQ(out[9], 11);
  EXPECT_EQ(out.substr(10, 26), std::string("lamp.wrl\0from the archive\0", 26));
}

// A diff wants the text, not a compressed stream.
TEST(PipelineGzip, UncompressedOnRequest) {
  const auto run =
      runPipeline(gzipBytes(kDraft + "keys\n"), Step::kConvert, 1 << 20, std::string::npos, true);
  ASSERT_EQ(run->end, End::kConverted);
  EXPECT_EQ(run->sink.bytes, kFinal + "key\n");
}

// A refused write is told apart by when it came: during the text, or only
// when the last buffered bytes were handed on.
TEST(PipelineWrite, FailureDuringOrAfterTheText) {
  auto run = runPipeline(longWorld(), Step::kConvert, 1 << 20, 1000);
  EXPECT_EQ(run->end, End::kWriteFailed);
  EXPECT_FALSE(run->conversion.textEnded);
  run = runPipeline(kDraft + "keys\n", Step::kConvert, 1 << 20, 3);
  EXPECT_EQ(run->end, End::kWriteFailed);
  EXPECT_TRUE(run->conversion.textEnded);
  EXPECT_EQ(run->conversion.report.text(), "Replaced 1 occurrence of keys with key\n");
}

// A read that fails is a read failure, never an end of text: while the
// header is read (the first three reads), or after it.
TEST(PipelineRead, FailedReadIsNoEnd) {
  auto space = std::make_unique<Workspace>();
  for (int failAt : {1, 2, 3, 13, 15}) {
    SCOPED_TRACE(failAt);
    MemorySource source;
    source.bytes = kDraft + "keys\n";
    source.piece = 2;
    source.failAt = failAt;
    FileText text(&source, space.get());
    const TextStart start = text.readHeader();
    if (failAt <= 3) {
      EXPECT_FALSE(start.readable);
      continue;
    }
    ASSERT_TRUE(start.readable);
    MemorySink sink;
    EXPECT_EQ(text.convertInto(TextTarget(&sink)).end, ConversionEnd::kReadFailed);
  }
}

// The header is read no further than the first line takes to tell it, one
// byte at a time as a terminal gives them, whatever ends the line; what was
// read is kept for the conversion. (The first two bytes are always read,
// to tell a gzip stream.)
TEST(PipelineHeader, ReadsNoFurtherThanItNeeds) {
  const struct {
    std::string text;
    Header header;
    size_t read;
  } cases[] = {
      {kDraft + "keys\n", Header::kDraft, kDraft.size() - 1},
      {"#VRML V2.0 utf8\nkeys\n", Header::kFinal, 16},
      {"#VRML V2.0 utf8\r\nkeys\n", Header::kFinal, 16},
      {"#VRML V2.0 utf8\rkeys\n", Header::kFinal, 16},
      {"#VRML V2.0 utf8 and a long comment on the first line\nkeys\n", Header::kFinal, 24},
      {"#VRML V1.0 ascii\nkeys\n", Header::kIllegal, 17},
      {"#VRML", Header::kIllegal, 5},
      {"#", Header::kIllegal, 1},
      {"", Header::kIllegal, 0},
  };
  auto space = std::make_unique<Workspace>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MemorySource source;
    source.bytes = c.text;
    source.piece = 1;
    FileText text(&source, space.get());
    const TextStart start = text.readHeader();
    ASSERT_TRUE(start.readable);
    EXPECT_FALSE(start.compressed);
    EXPECT_EQ(start.header, c.header);
    EXPECT_EQ(source.offset, std::max<size_t>(c.read, std::min<size_t>(2, c.text.size())));
    EXPECT_EQ(std::string(text.keptText(), text.keptSize()), c.text.substr(0, c.read));
    if (c.header == Header::kIllegal) continue;
    // And the conversion starts from the kept bytes, not from where the
    // header's reading stopped.
    MemorySink sink;
    ASSERT_EQ(text.convertInto(TextTarget(&sink)).end, ConversionEnd::kConverted);
    EXPECT_EQ(sink.bytes, vrml_finalize::convert(c.text).output);
  }
}

}  // namespace
