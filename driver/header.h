// The header line: the draft header becomes the final one.
#pragma once

#include <string_view>

#include "rewrite/byte_writer.h"
#include "rewrite/chunk_reader.h"

constexpr std::string_view kFinalHeader = "#VRML V2.0 utf8";
constexpr std::string_view kDraftHeader = "#VRML Draft #2 V2.0 utf8";

enum class HeaderStatus { kAccepted, kIllegal, kReadError };

// Reads the first chunk and, if it begins with a header, writes it to `spool`
// with the final header in front of the rest; a final header is accepted with
// a warning that names `programName`.
HeaderStatus convertHeader(ChunkReader* input, ByteWriter* spool, const char* programName);
