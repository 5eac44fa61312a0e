// The page's raw deflate against zlib's at levels 1 and 6, on the same bytes
// in the same run: speed and packed size, as ratios. Each file named (or
// each file under a folder named) is read whole, .gz files unpacked first,
// and fed to each encoder in pieces of a megabyte, as the page feeds it.
//
//   deflate-bench [--limit MB] [--runs N] FILE_OR_FOLDER...
//
// --limit keeps the first MB megabytes of each file; --runs (default 3)
// times each encoder that often and keeps the fastest run.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "deflate/raw_deflate.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Shared by both encoders, so they receive their input in equal pieces.
constexpr size_t kPiece = 1 << 20;

bool readFile(const std::string& path, size_t limit, Bytes* bytes) {
  gzFile in = gzopen(path.c_str(), "rb");  // plain files pass through as they are
  if (in == nullptr) return false;
  unsigned char buffer[1 << 16];
  int got;
  // The limit counts unpacked bytes. The last read can pass it by less than one buffer, and the
  // resize below trims that off.
  while (bytes->size() < limit && (got = gzread(in, buffer, sizeof buffer)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  gzclose(in);
  if (bytes->size() > limit) bytes->resize(limit);
  return true;
}

// The output of each piece is counted and dropped at once, so packed data does not pile up during
// the timing. What finish adds is counted at the end; an empty text goes straight there.
size_t packOurs(const Bytes& text) {
  vrml_deflate::RawDeflate encoder;
  size_t packed = 0;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    if (!encoder.write(text.data() + at, std::min(kPiece, text.size() - at))) std::abort();
    packed += encoder.outputSize();
    encoder.clearOutput();
  }
  if (!encoder.finish()) std::abort();
  return packed + encoder.outputSize();
}

size_t packZlib(const Bytes& text, int level) {
  z_stream z{};
  // A negative window size asks zlib for raw deflate without header or checksum, so the two packed
  // sizes compare like with like.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  static unsigned char out[2 * kPiece];
  size_t packed = 0;
  size_t at = 0;
  int flush;
  do {
    size_t size = std::min(kPiece, text.size() - at);
    z.next_in = const_cast<unsigned char*>(text.data() + at);
    z.avail_in = static_cast<uInt>(size);
    at += size;
    // The last piece carries the finish request: 2.5 MiB goes in as 1, 1 and 0.5, the third with
    // Z_FINISH. An empty text makes a single finishing call.
    flush = at == text.size() ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      status = deflate(&z, flush);
      packed += sizeof out - z.avail_out;
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return packed;
}

struct Result {
  const char* name;
  size_t packed = 0;
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  size_t limit = SIZE_MAX;
  int runs = 3;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--limit" && i + 1 < argc) {
      // Fractions work: 0.5 gives 524288 bytes.
      limit = static_cast<size_t>(std::atof(argv[++i]) * 1048576);
    } else if (arg == "--runs" && i + 1 < argc) {
      // At least one run, or the results would keep their starting values.
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: deflate-bench [--limit MB] [--runs N] FILE_OR_FOLDER...\n");
    return 2;
  }
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
      }
    } else {
      files.push_back(path);
    }
  }
  // Folder listings come in no fixed order; sorting makes the order of work repeatable.
  std::sort(files.begin(), files.end());

  // Everything is read and unpacked into memory first, so the timed loops below contain neither.
  std::vector<Bytes> texts;
  size_t total = 0;
  for (const std::string& file : files) {
    Bytes text;
    if (!readFile(file, limit, &text)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    total += text.size();
    texts.push_back(std::move(text));
  }

  Result results[3] = {{"this encoder"}, {"zlib level 1"}, {"zlib level 6"}};
  for (Result& result : results) {
    // Larger than a real run, so the first measurement replaces it.
    result.seconds = 1e30;
    for (int run = 0; run < runs; ++run) {
      size_t packed = 0;
      auto start = std::chrono::steady_clock::now();
      for (const Bytes& text : texts) {
        // The position in `results` picks the encoder, so reordering that list means changing this
        // choice as well.
        packed += &result == &results[0]   ? packOurs(text)
                  : &result == &results[1] ? packZlib(text, 1)
                                           : packZlib(text, 6);
      }
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      result.seconds = std::min(result.seconds, took.count());
      result.packed = packed;
    }
  }

  std::printf("%zu files, %.1f MB, fastest of %d runs\n", texts.size(), total / 1048576.0, runs);
  for (const Result& result : results) {
    std::printf("%-13s %12zu bytes (%.3f of the input)  %8.1f MB/s\n", result.name, result.packed,
                static_cast<double>(result.packed) / static_cast<double>(std::max<size_t>(total, 1)),
                total / 1048576.0 / result.seconds);
  }
  const Result& ours = results[0];
  for (int i = 1; i < 3; ++i) {
    // A size below 1 means this encoder packs smaller, a speed above 1 that it is faster: 2 s for
    // zlib against 1 s here prints 2.00.
    std::printf("against %s: size %.3f, speed %.2f\n", results[i].name,
                static_cast<double>(ours.packed) / static_cast<double>(results[i].packed),
                results[i].seconds / ours.seconds);
  }
  return 0;
}
