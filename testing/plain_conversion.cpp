#include "testing/plain_conversion.h"

#include "rewrite/rename_rules.h"
#include "rewrite/report.h"
#include "rewrite/tokenizer.h"

using vrml_finalize::Header;
using vrml_finalize::kDraftHeader;
using vrml_finalize::kFinalHeader;

vrml_finalize::Result convertPlainly(std::string_view text) {
  vrml_finalize::Result result;
  // The first line runs up to and with its first line feed or carriage return.
  const size_t lineEnd = text.find_first_of("\n\r");
  const std::string_view line = text.substr(0, lineEnd == text.npos ? text.npos : lineEnd + 1);
  size_t matched = 0;
  if (line.substr(0, kFinalHeader.size()) == kFinalHeader) {
    result.header = Header::kFinal;
    matched = kFinalHeader.size();
  } else if (line.substr(0, kDraftHeader.size()) == kDraftHeader) {
    result.header = Header::kDraft;
    matched = kDraftHeader.size();
  } else {
    result.header = Header::kIllegal;
    return result;
  }
  result.output = std::string(kFinalHeader) + std::string(line.substr(matched));

  RenameState rules;
  const std::string_view rest = text.substr(line.size());
  size_t position = 0;
  std::string_view word;
  while (nextToken(rest, &position, &word)) {
    if (word.empty()) {
      result.output += rest[position++];
    } else {
      result.output += renameWord(&rules, word);
    }
  }
  result.report = reportOf(rules);
  return result;
}
