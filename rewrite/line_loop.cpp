/*
 * Cuts words out of the input, passes them to the rename rules and copies the rest in stretches.
 * Both public loops are convertAll with a different pair of reader and converter, and the route
 * window lives on in renameState from one chunk to the next.
 */
#include "rewrite/line_loop.h"

#include "rewrite/fast_path.h"
#include "rewrite/rename_rules.h"
#include "rewrite/tokenizer.h"

void renameAt(std::string_view text, size_t start, size_t end, size_t* copied,
              ByteWriter* writer) {
  const std::string_view word = text.substr(start, end - start);
  const std::string_view renamed = renameWord(word);
  // A kept word comes back as the same view, so its address tells. *copied then stays, and a later
  // write takes the word along.
  if (renamed.data() == word.data()) return;
  // In "x keys y" this writes "x ", then "key", and sets *copied to 6; the caller writes the tail.
  writeBytes(writer, text.data() + *copied, start - *copied);
  writeBytes(writer, renamed.data(), renamed.size());
  *copied = end;
}

void convertChunk(std::string_view chunk, ByteWriter* writer) {
  size_t position = 0;
  size_t copied = 0;  // bytes of `chunk` already written
  std::string_view word;
  while (nextToken(chunk, &position, &word)) {
    if (word.empty()) {
      ++position;
    } else {
      renameAt(chunk, position - word.size(), position, &copied, writer);
    }
  }
  writeBytes(writer, chunk.data() + copied, chunk.size() - copied);
}

// Feeds `convert` everything that `read` cuts from `reader`.
template <typename Read, typename Convert>
static ConvertStatus convertAll(ChunkReader* reader, ByteWriter* writer, Read read,
                                Convert convert) {
  std::string_view chunk;
  for (;;) {
    switch (read(reader, &chunk)) {
      case ChunkStatus::kEnd:
        return ConvertStatus::kDone;
      case ChunkStatus::kReadError:
        return ConvertStatus::kReadError;
      case ChunkStatus::kChunk:
        break;
    }
    convert(chunk, writer);
    if (writer->failed) return ConvertStatus::kWriteError;
  }
}

ConvertStatus convertLinesPlain(ChunkReader* reader, ByteWriter* writer) {
  return convertAll(reader, writer, readChunk, convertChunk);
}

ConvertStatus convertLines(ChunkReader* reader, ByteWriter* writer) {
  return convertAll(reader, writer, readChunkRun, convertRun);
}
