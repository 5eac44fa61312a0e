// libFuzzer target: one whole conversion (header line and line loop) of each
// input, in memory, checked against properties that hold for every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/header.h"
#include "rewrite/line_loop.h"
#include "rewrite/rename_rules.h"
#include "rewrite/report.h"
#include "rewrite/tokenizer.h"
#include "tests/memory_streams.h"

namespace {

constexpr const char* kProgramName = "fuzz";
constexpr int kRuleCount = kFieldRenameCount + kRouteSourceRenameCount + kRouteDestinationRenameCount;
using Counts = std::vector<uint64_t>;  // per rule, in report order

// Ends the run so that libFuzzer keeps the input that broke a property.
void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stdout, "property broken: %s\n", property);
  std::fflush(stdout);
  std::abort();
}

struct Conversion {
  HeaderStatus header;
  std::string out;
  std::string warning;
  std::string report;
};

// Everything a stream wrote, once it is closed.
struct CapturedStream {
  char* bytes = nullptr;
  size_t length = 0;
  std::FILE* stream = open_memstream(&bytes, &length);
  std::string take() {
    std::fclose(stream);
    std::string text(bytes, length);
    std::free(bytes);
    return text;
  }
};

Conversion convert(const std::string& input, size_t piece) {
  resetRenameState();
  MemorySource source;
  source.bytes = input;
  source.piece = piece;
  MemorySink sink;
  // Reused: fresh half-megabyte blocks for every run would cost more than the run.
  static ChunkReader chunkReader;
  static ByteWriter byteWriter;
  startChunkReader(&chunkReader, readMemory, &source);
  startByteWriter(&byteWriter, writeMemory, &sink);
  ChunkReader* reader = &chunkReader;
  ByteWriter* writer = &byteWriter;
  Conversion result;
  // The final-header warning goes to stderr: catch it to check it.
  CapturedStream warning;
  std::FILE* realStderr = stderr;
  stderr = warning.stream;
  result.header = convertHeader(reader, writer, kProgramName);
  stderr = realStderr;
  result.warning = warning.take();
  require(result.header != HeaderStatus::kReadError, "an input in memory reads");
  if (result.header == HeaderStatus::kIllegal) return result;
  resetCounts();
  require(convertLines(reader, writer) == ConvertStatus::kDone, "the loop ends");
  require(flushBytes(writer), "a sink in memory takes every byte");
  result.out = sink.bytes;
  CapturedStream report;
  reportReplacements(report.stream);
  result.report = report.take();
  return result;
}

// One renamed form: the word, what it becomes, and its rule.
struct Form {
  std::string_view from;
  std::string_view to;
  int rule;
};

std::vector<Form> allForms() {
  std::vector<Form> forms;
  for (int row = 0; row < kFieldRenameCount; ++row) {
    const RenameRule& r = kFieldRenames[row];
    forms.push_back({r.oldName, r.newName, row});
    forms.push_back({r.setOldName, r.setNewName, row});
    forms.push_back({r.oldNameChanged, r.newNameChanged, row});
  }
  for (int row = 0; row < kRouteSourceRenameCount; ++row) {
    const RenameRule& r = kRouteSourceRenames[row];
    forms.push_back({r.oldName, r.newName, kFieldRenameCount + row});
  }
  for (int row = 0; row < kRouteDestinationRenameCount; ++row) {
    const RenameRule& r = kRouteDestinationRenames[row];
    forms.push_back({r.oldName, r.newName, kFieldRenameCount + kRouteSourceRenameCount + row});
  }
  return forms;
}

const Form* formOf(std::string_view word) {
  static const std::vector<Form> forms = allForms();
  for (const Form& form : forms) {
    if (form.from == word) return &form;
  }
  return nullptr;
}

struct Token {
  bool word;
  std::string_view text;
};

bool isWordByte(char byte) { return !isDelimiter(byte); }

// Chunks by the line rule, then words and runs of delimiters within each.
std::vector<Token> tokensOf(std::string_view body) {
  std::vector<Token> tokens;
  size_t chunkStart = 0;
  while (chunkStart < body.size()) {
    size_t chunkEnd = chunkStart;
    while (chunkEnd < body.size() && chunkEnd - chunkStart < kChunkLimit) {
      if (body[chunkEnd++] == '\n') break;
    }
    for (size_t at = chunkStart; at < chunkEnd;) {
      const bool word = isWordByte(body[at]);
      size_t end = at;
      while (end < chunkEnd && isWordByte(body[end]) == word) ++end;
      tokens.push_back({word, body.substr(at, end - at)});
      at = end;
    }
    chunkStart = chunkEnd;
  }
  return tokens;
}

bool startsAt(std::string_view text, size_t at, std::string_view part) {
  return text.substr(at, part.size()) == part;
}

// Lines `out` up with `tokens` from token `t` and output byte `o`: every
// delimiter as it was, every word either as it was or renamed by its form.
// On success *counts holds how often each rule fired along the way.
bool align(const std::vector<Token>& tokens, size_t t, std::string_view out, size_t o,
           Counts counts, Counts* result) {
  for (; t < tokens.size(); ++t) {
    const Token& token = tokens[t];
    const Form* form = token.word ? formOf(token.text) : nullptr;
    const bool kept = startsAt(out, o, token.text);
    const bool renamed = form != nullptr && startsAt(out, o, form->to);
    if (kept && renamed) {
      // Both fit: a delimiter after the word decides, else try both.
      if (t + 1 < tokens.size() && !tokens[t + 1].word) {
        const bool keep = startsAt(out, o + token.text.size(), tokens[t + 1].text);
        if (!keep) ++counts[form->rule];
        o += keep ? token.text.size() : form->to.size();
        continue;
      }
      Counts renamedCounts = counts;
      ++renamedCounts[form->rule];
      if (align(tokens, t + 1, out, o + form->to.size(), renamedCounts, result)) return true;
      o += token.text.size();
    } else if (kept) {
      o += token.text.size();
    } else if (renamed) {
      ++counts[form->rule];
      o += form->to.size();
    } else {
      return false;
    }
  }
  if (o != out.size()) return false;
  *result = counts;
  return true;
}

std::string reportOf(const Counts& counts) {
  std::string text;
  for (int rule = 0; rule < kRuleCount; ++rule) {
    if (counts[rule] == 0) continue;
    const RenameRule& r = rule < kFieldRenameCount ? kFieldRenames[rule]
                          : rule < kFieldRenameCount + kRouteSourceRenameCount
                              ? kRouteSourceRenames[rule - kFieldRenameCount]
                              : kRouteDestinationRenames[rule - kFieldRenameCount -
                                                         kRouteSourceRenameCount];
    text += "Replaced " + std::to_string(counts[rule]) +
            (counts[rule] == 1 ? " occurrence of " : " occurrences of ") +
            std::string(r.oldName) + " with " + std::string(r.newName) + "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Conversion whole = convert(input, input.size() + 1);

  // However the input arrives, in one piece or in small ones, the result is
  // the same.
  const size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 61;
  const Conversion pieces = convert(input, piece);
  require(pieces.header == whole.header && pieces.out == whole.out &&
              pieces.report == whole.report,
          "the result does not depend on how reads are cut");

  const std::string_view text(input);
  size_t firstChunk = 0;
  while (firstChunk < text.size() && firstChunk < kChunkLimit) {
    if (text[firstChunk++] == '\n') break;
  }
  const std::string_view line = text.substr(0, firstChunk);
  const bool draftHeader = line.substr(0, kDraftHeader.size()) == kDraftHeader;
  const bool finalHeader = line.substr(0, kFinalHeader.size()) == kFinalHeader;
  require((whole.header == HeaderStatus::kAccepted) == (draftHeader || finalHeader),
          "exactly the two headers are accepted");
  require(whole.warning == (finalHeader ? std::string(kProgramName) +
                                        ": Warning: file has final draft header.\n"
                                        "Proceeding with conversion anyway.\n"
                                  : ""),
          "the warning comes with the final header only");
  if (!draftHeader && !finalHeader) return 0;

  const std::string_view out(whole.out);
  const std::string_view headerRest = line.substr(finalHeader ? kFinalHeader.size() : kDraftHeader.size());
  require(startsAt(out, 0, kFinalHeader) && startsAt(out, kFinalHeader.size(), headerRest),
          "the header becomes the final one and the rest of its line is kept");
  const std::string_view body = text.substr(firstChunk);
  const std::string_view outBody = out.substr(kFinalHeader.size() + headerRest.size());
  Counts counts;
  require(align(tokensOf(body), 0, outBody, 0, Counts(kRuleCount, 0), &counts),
          "every byte outside a renamed word reaches the output, in order");
  require(whole.report == reportOf(counts), "the -v counts are the renamed words");
  if (whole.report.empty()) {
    require(outBody == body, "with no rule fired the output is the input");
  }
  return 0;
}
