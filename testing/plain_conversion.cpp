/*
 * Converts a whole text the direct way: it checks the first line for a known header, then walks
 * the rest token by token, renaming words by linear search through the rename tables and copying
 * the other bytes. One RenameState runs through the walk and holds both the route countdown and
 * the counts behind the report, so words must be passed in text order.
 */
#include "testing/plain_conversion.h"

#include "rewrite/report.h"
#include "rewrite/tokenizer.h"

using vrml_finalize::Header;
using vrml_finalize::kDraftHeader;
using vrml_finalize::kFinalHeader;

// Looks `word` up among the exact old names of a positional table.
static std::string_view renameExact(const RenameRule* table, int rows,
                                    uint64_t* counts, std::string_view word) {
  // The first matching row wins, and `counts` runs parallel to the table. An empty result tells
  // the caller that no row matched.
  for (int row = 0; row < rows; ++row) {
    if (word == table[row].oldName) {
      ++counts[row];
      return table[row].newName;
    }
  }
  return {};
}

std::string_view renameWordPlainly(RenameState* state, std::string_view word) {
  if (word == kRouteKeyword) {
    state->routeCountdown = kRouteWindow;
  } else {
    passWord(state);
  }
  // Read only now, after the state has taken in this word.
  const int countdown = state->routeCountdown;

  std::string_view renamed;
  if (countdown == kSourceEventCountdown) {
    renamed = renameExact(kRouteSourceRenames, kRouteSourceRenameCount,
                          state->counts + kRouteSourceCountsAt, word);
  } else if (countdown == kDestinationEventCountdown) {
    renamed = renameExact(kRouteDestinationRenames, kRouteDestinationRenameCount,
                          state->counts + kRouteDestinationCountsAt, word);
  }
  if (!renamed.empty()) return renamed;

  // Old names are replaced anywhere, but their set and changed forms only while the countdown is
  // above zero; all three count toward the same row.
  for (int row = 0; row < kFieldRenameCount; ++row) {
    const RenameRule& rule = kFieldRenames[row];
    if (word == rule.oldName) {
      renamed = rule.newName;
    } else if (countdown > 0 && word == rule.setOldName) {
      renamed = rule.setNewName;
    } else if (countdown > 0 && word == rule.oldNameChanged) {
      renamed = rule.newNameChanged;
    } else {
      continue;
    }
    ++state->counts[kFieldCountsAt + row];
    return renamed;
  }
  return word;
}

vrml_finalize::Result convertPlainly(std::string_view text) {
  vrml_finalize::Result result;
  // The first line runs up to and with its first line feed or carriage return.
  const size_t lineEnd = text.find_first_of("\n\r");
  // Where a line ends in CR LF, the line feed already belongs to the rest.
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
      // An empty word leaves one byte to copy as it is; stepping past it here moves the walk on.
      result.output += rest[position++];
    } else {
      result.output += renameWordPlainly(&rules, word);
    }
  }
  result.report = reportOf(rules);
  return result;
}
