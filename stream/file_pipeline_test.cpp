#include "stream/file_pipeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "testing/gzip_bytes.h"
#include "testing/memory_streams.h"

namespace {

using vrml_finalize::Header;

const std::string kDraft = "#VRML Draft #2 V2.0 utf8\n";
const std::string kFinal = "#VRML V2.0 utf8\n";

// The caller's side, as a test sets it: one step for every header, the
// output in memory, what it was asked.
class Ends : public PipelineEnds {
 public:
  explicit Ends(PipelineStep step, bool uncompressed = false)
      : step_(step), uncompressed_(uncompressed) {}

  PipelineTarget begin(Header header, bool compressed) override {
    ++begun;
    seenHeader = header;
    seenCompressed = compressed;
    // Nothing may be written before the caller has chosen where it goes.
    EXPECT_EQ(sink.bytes, "");
    PipelineTarget target;
    target.step = header == Header::kIllegal ? PipelineStep::kStop : step_;
    target.write = writeMemory;
    target.sink = &sink;
    target.uncompressed = uncompressed_;
    return target;
  }

  void readText(const char* bytes, size_t size) override { read.append(bytes, size); }

  int begun = 0;
  Header seenHeader = Header::kPending;
  bool seenCompressed = false;
  std::string read;
  MemorySink sink;

 private:
  PipelineStep step_;
  bool uncompressed_;
};

struct PipelineRun {
  PipelineOutcome outcome;
  std::unique_ptr<Ends> ends;
};

PipelineRun runPipeline(const std::string& input, std::unique_ptr<Ends> ends, size_t piece = 1 << 20,
                size_t limit = std::string::npos) {
  static auto buffers = std::make_unique<PipelineBuffers>();
  MemorySource source;
  source.bytes = input;
  source.piece = piece;
  ends->sink.limit = limit;
  PipelineRun run;
  run.outcome = convertFile(readMemory, &source, ends.get(), buffers.get());
  run.ends = std::move(ends);
  return run;
}

struct PipelineCase {
  const char* name;
  std::string input;
  PipelineStep step;
  size_t piece;
  PipelineEnd end;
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
    {"DraftConverted", kDraft + "keys\n", PipelineStep::kConvert, 1 << 20,
     PipelineEnd::kConverted, Header::kDraft, kFinal + "key\n"},
    {"OneByteAtATime", kDraft + "keys\n", PipelineStep::kConvert, 1, PipelineEnd::kConverted,
     Header::kDraft, kFinal + "key\n"},
    {"FinalConvertedToo", kFinal + "keys\n", PipelineStep::kConvert, 1 << 20,
     PipelineEnd::kConverted, Header::kFinal, kFinal + "key\n"},
    {"IllegalStopsWithNothingWritten", "#VRML V1.0 ascii\nkeys\n", PipelineStep::kConvert,
     1 << 20, PipelineEnd::kStopped, Header::kIllegal, ""},
    {"EmptyIsIllegal", "", PipelineStep::kConvert, 1 << 20, PipelineEnd::kStopped,
     Header::kIllegal, ""},
    {"StopWritesNothing", kDraft + "keys\n", PipelineStep::kStop, 1 << 20, PipelineEnd::kStopped,
     Header::kDraft, ""},
    {"LongerThanTheBuffers", longWorld(), PipelineStep::kConvert, 1 << 20,
     PipelineEnd::kConverted, Header::kDraft, longConverted()},
    {"CompressedConverted", gzipBytes(kDraft + "keys\n"), PipelineStep::kConvert, 7,
     PipelineEnd::kConverted, Header::kDraft, kFinal + "key\n"},
    {"CompressedCutFails", cutStream(), PipelineStep::kConvert,
     1 << 20, PipelineEnd::kReadFailed, Header::kDraft, ""},
    // Stopped at the first line, a cut stream goes unnoticed; read to its
    // end, it shows.
    {"CutUnseenWhenStopped", cutStream(), PipelineStep::kStop,
     1 << 20, PipelineEnd::kStopped, Header::kDraft, ""},
    {"CutSeenWhenReadToEnd", cutStream(), PipelineStep::kReadToEnd,
     1 << 20, PipelineEnd::kReadFailed, Header::kDraft, ""},
    {"WholeStreamReadToEnd", gzipBytes(longWorld()), PipelineStep::kReadToEnd, 1 << 20,
     PipelineEnd::kStopped, Header::kDraft, ""},
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class PipelineTest : public testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTest, EndsAsTheCallerSaid) {
  const PipelineCase& c = GetParam();
  const PipelineRun run = runPipeline(c.input, std::make_unique<Ends>(c.step), c.piece);
  EXPECT_EQ(run.outcome.end, c.end);
  EXPECT_EQ(run.outcome.header, c.header);
  EXPECT_EQ(run.ends->begun, 1);
  EXPECT_EQ(run.ends->seenHeader, c.header);
  const bool compressed = c.input.compare(0, 2, "\x1f\x8b") == 0;
  EXPECT_EQ(run.outcome.compressed, compressed);
  EXPECT_EQ(run.ends->seenCompressed, compressed);
  if (c.end != PipelineEnd::kConverted) {
    // A failed or stopped text leaves at most some of its bytes with the
    // caller, who drops them.
    if (c.end == PipelineEnd::kStopped) {
      EXPECT_EQ(run.ends->sink.bytes, "");
    }
    return;
  }
  const std::string& out = run.ends->sink.bytes;
  // Compared as a whole, not printed: the long case would flood the log.
  EXPECT_TRUE((compressed ? gunzipBytes(out) : out) == c.written);
  EXPECT_TRUE(run.ends->read == (compressed ? gunzipBytes(c.input) : c.input));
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

  const PipelineRun run = runPipeline(packed, std::make_unique<Ends>(PipelineStep::kConvert));
  ASSERT_EQ(run.outcome.end, PipelineEnd::kConverted);
  const std::string& out = run.ends->sink.bytes;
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
  const PipelineRun run = runPipeline(gzipBytes(kDraft + "keys\n"),
                              std::make_unique<Ends>(PipelineStep::kConvert, true));
  ASSERT_EQ(run.outcome.end, PipelineEnd::kConverted);
  EXPECT_EQ(run.ends->sink.bytes, kFinal + "key\n");
}

// A refused write is told apart by when it came: during the text, or only
// when the last buffered bytes were handed on.
TEST(PipelineWrite, FailureDuringOrAfterTheText) {
  PipelineRun run = runPipeline(longWorld(), std::make_unique<Ends>(PipelineStep::kConvert), 1 << 20, 1000);
  EXPECT_EQ(run.outcome.end, PipelineEnd::kWriteFailed);
  EXPECT_FALSE(run.outcome.textEnded);
  run = runPipeline(kDraft + "keys\n", std::make_unique<Ends>(PipelineStep::kConvert), 1 << 20, 3);
  EXPECT_EQ(run.outcome.end, PipelineEnd::kWriteFailed);
  EXPECT_TRUE(run.outcome.textEnded);
  EXPECT_EQ(run.outcome.report.text(), "Replaced 1 occurrence of keys with key\n");
}

// A read that fails is a read failure, never an end of text.
TEST(PipelineRead, FailedReadIsNoEnd) {
  auto buffers = std::make_unique<PipelineBuffers>();
  for (int failAt : {1, 2, 3}) {
    SCOPED_TRACE(failAt);
    MemorySource source;
    source.bytes = kDraft + "keys\n";
    source.piece = 2;
    source.failAt = failAt;
    Ends ends(PipelineStep::kConvert);
    const PipelineOutcome outcome = convertFile(readMemory, &source, &ends, buffers.get());
    EXPECT_EQ(outcome.end, PipelineEnd::kReadFailed);
  }
}

}  // namespace
