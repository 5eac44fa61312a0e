/*
 * One call steps over a whole word but never over a delimiter, so a caller that fails to advance
 * there loops forever.
 */
#include "rewrite/tokenizer.h"

bool nextToken(std::string_view chunk, size_t* position, std::string_view* word) {
  *word = {};
  const size_t start = *position;
  if (start >= chunk.size()) return false;
  size_t end = start;
  while (end < chunk.size() && !isDelimiter(chunk[end])) ++end;
  if (end > start) {
    *word = chunk.substr(start, end - start);
    *position = end;
  }
  return true;
}
