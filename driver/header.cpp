/*
 * Checks the start of the first chunk for either known header and puts kFinalHeader in its place
 * in the spool, followed by the rest of that chunk; later chunks are left unread in the input.
 */
#include "driver/header.h"

#include <cstdio>

HeaderStatus convertHeader(ChunkReader* input, ByteWriter* spool, const char* programName) {
  std::string_view line;
  switch (readChunk(input, &line)) {
    case ChunkStatus::kReadError:
      return HeaderStatus::kReadError;
    case ChunkStatus::kEnd:
      return HeaderStatus::kIllegal;
    case ChunkStatus::kChunk:
      break;
  }
  size_t matched = 0;
  // A line shorter than the header is no special case: substr stops at its end and the comparison
  // fails.
  if (line.substr(0, kFinalHeader.size()) == kFinalHeader) {
    std::fprintf(stderr,
                 "%s: Warning: file has final draft header.\n"
                 "Proceeding with conversion anyway.\n",
                 programName);
    matched = kFinalHeader.size();
  } else if (line.substr(0, kDraftHeader.size()) == kDraftHeader) {
    matched = kDraftHeader.size();
  } else {
    return HeaderStatus::kIllegal;
  }
  // Everything after the header goes out as it came, zero bytes included.
  writeBytes(spool, kFinalHeader.data(), kFinalHeader.size());
  writeBytes(spool, line.data() + matched, line.size() - matched);
  return HeaderStatus::kAccepted;
}
