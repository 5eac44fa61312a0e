// libFuzzer target: one whole conversion (header line and line loop) of each
// input, in memory, checked against properties that hold for every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/rename_rules.h"
#include "rewrite/tokenizer.h"
#include "testing/plain_conversion.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

using vrml_finalize::Header;
using vrml_finalize::kDraftHeader;
using vrml_finalize::kFinalHeader;
using Counts = std::vector<uint64_t>;  // per rule, in report order

// Ends the run so that libFuzzer keeps the input that broke a property.
void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stdout, "property broken: %s\n", property);
  std::fflush(stdout);
  std::abort();
}

// Converts `input` fed `piece` bytes at a time.
vrml_finalize::Result convertInPieces(std::string_view input, size_t piece) {
  vrml_finalize::Result result;
  vrml_finalize::Converter converter(&result.output);
  for (size_t at = 0; at < input.size(); at += piece) {
    const auto status = converter.feed(input.substr(at, piece));
    require(status != vrml_finalize::Converter::Status::kWriteFailed,
            "a sink in memory takes every byte");
    require(status != vrml_finalize::Converter::Status::kFinished, "feed() refused before finish()");
  }
  const auto status = converter.finish();
  require(status == vrml_finalize::Converter::Status::kOk ||
              status == vrml_finalize::Converter::Status::kIllegalHeader,
          "the first finish() is taken");
  require(converter.finish() == vrml_finalize::Converter::Status::kFinished,
          "a second finish() is refused");
  result.header = converter.header();
  result.report = converter.report();
  return result;
}

bool same(const vrml_finalize::Result& a, const vrml_finalize::Result& b) {
  return a.header == b.header && a.output == b.output && a.report == b.report;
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

// Words and runs of delimiters.
std::vector<Token> tokensOf(std::string_view body) {
  std::vector<Token> tokens;
  for (size_t at = 0; at < body.size();) {
    const bool word = isWordByte(body[at]);
    size_t end = at;
    while (end < body.size() && isWordByte(body[end]) == word) ++end;
    tokens.push_back({word, body.substr(at, end - at)});
    at = end;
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
    const RenameRule& r = ruleAt(rule);
    text += "Replaced " + std::to_string(counts[rule]) +
            (counts[rule] == 1 ? " occurrence of " : " occurrences of ") +
            std::string(r.oldName) + " with " + std::string(r.newName) + "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const vrml_finalize::Result whole = vrml_finalize::convert(input);

  // However the input arrives, in one piece or in small ones, the result is
  // the same, and the same as the plain reading of the rules.
  const size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 61;
  require(same(convertInPieces(input, piece), whole), "the result does not depend on the pieces");
  require(same(convertPlainly(input), whole), "the fast conversion is the plain one");

  // What holds without reading the rules' positions: the header line, every
  // byte outside a renamed word kept in order, and counts that add up.
  const std::string_view text(input);
  const size_t lineEnd = text.find_first_of("\n\r");
  const std::string_view line = text.substr(0, lineEnd == text.npos ? text.npos : lineEnd + 1);
  const bool draftHeader = line.substr(0, kDraftHeader.size()) == kDraftHeader;
  const bool finalHeader = line.substr(0, kFinalHeader.size()) == kFinalHeader;
  require((whole.header == Header::kDraft) == draftHeader &&
              (whole.header == Header::kFinal) == finalHeader,
          "exactly the two headers are accepted, each for what it is");
  if (!draftHeader && !finalHeader) {
    require(whole.output.empty(), "an illegal header writes nothing");
    return 0;
  }

  const std::string_view out(whole.output);
  const std::string_view headerRest = line.substr(finalHeader ? kFinalHeader.size() : kDraftHeader.size());
  require(startsAt(out, 0, kFinalHeader) && startsAt(out, kFinalHeader.size(), headerRest),
          "the header becomes the final one and the rest of its line is kept");
  const std::string_view body = text.substr(line.size());
  const std::string_view outBody = out.substr(kFinalHeader.size() + headerRest.size());
  Counts counts;
  require(align(tokensOf(body), 0, outBody, 0, Counts(kRuleCount, 0), &counts),
          "every byte outside a renamed word reaches the output, in order");
  require(whole.report.text() == reportOf(counts), "the -v counts are the renamed words");
  if (whole.report.empty()) {
    require(outBody == body, "with no rule fired the output is the input");
  }
  return 0;
}
