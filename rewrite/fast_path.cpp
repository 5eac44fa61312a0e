/*
 * Leaps from name to name with findName while no route window is open, and goes word by word while
 * one is. Either way renameAt writes the text between two replacements in one go.
 */
#include "rewrite/fast_path.h"

#include "rewrite/line_loop.h"
#include "rewrite/name_search.h"
#include "rewrite/rename_rules.h"
#include "rewrite/tokenizer.h"

void convertRun(std::string_view run, ByteWriter* writer) {
  size_t position = 0;
  size_t copied = 0;  // bytes of `run` already written
  while (position < run.size()) {
    if (renameState.routeCountdown > 0) {
      // Inside the route window every word counts: take the next token.
      std::string_view word;
      nextToken(run, &position, &word);
      if (word.empty()) {
        ++position;
      } else {
        renameAt(run, position - word.size(), position, &copied, writer);
      }
      continue;
    }
    int name = 0;
    const size_t start = findName(run, position, &name);
    if (start == run.size()) break;
    const size_t end = start + searchedName(name).size();
    // When the name is the route keyword, this call opens the window and the next turn goes word
    // by word.
    renameAt(run, start, end, &copied, writer);
    position = end;
  }
  writeBytes(writer, run.data() + copied, run.size() - copied);
}
