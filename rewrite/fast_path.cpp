#include "rewrite/fast_path.h"

#include "rewrite/name_search.h"
#include "rewrite/rename_rules.h"
#include "rewrite/tokenizer.h"

namespace {

bool isDelimiter(char byte) { return kDelimiterTable[static_cast<unsigned char>(byte)]; }

// Passes the word at [start, end) to the rules and writes what lies between
// the last write and the word, then the replacement if there is one.
void renameAt(std::string_view text, size_t start, size_t end, size_t* copied,
              ByteWriter* writer) {
  const std::string_view word = text.substr(start, end - start);
  const std::string_view renamed = renameWord(word);
  if (renamed.data() == word.data()) return;
  writeBytes(writer, text.data() + *copied, start - *copied);
  writeBytes(writer, renamed.data(), renamed.size());
  *copied = end;
}

}  // namespace

void convertRun(std::string_view run, ByteWriter* writer) {
  size_t position = 0;
  size_t copied = 0;  // bytes of `run` already written
  while (position < run.size()) {
    if (renameState.routeCountdown > 0) {
      // Inside the route window every word counts: take the next one.
      while (position < run.size() && isDelimiter(run[position])) ++position;
      if (position == run.size()) break;
      size_t end = position;
      while (end < run.size() && !isDelimiter(run[end])) ++end;
      renameAt(run, position, end, &copied, writer);
      position = end;
      continue;
    }
    int name = 0;
    const size_t start = findName(run, position, &name);
    if (start == run.size()) break;
    const size_t end = start + searchedName(name).size();
    renameAt(run, start, end, &copied, writer);
    position = end;
  }
  writeBytes(writer, run.data() + copied, run.size() - copied);
}
