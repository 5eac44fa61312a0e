// The layout of a zip, read from its central directory, for rewriting it
// in place with every member that does not change copied as it is stored,
// byte for byte (libarchive writes every member anew, compressed again):
// where each member's bytes lie, and the records that point to them.
// Zips of one disk and without zip64 (under 4 GiB and 65,535 members)
// only; anything else is refused, never guessed at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundle/bundle_reader.h"

namespace bundle {

struct ZipMember {
  std::string name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0, compressedSize = 0, size = 0;
  uint32_t localOffset = 0;  // its local header
  uint32_t dataOffset = 0;   // its compressed bytes, after the local header
  uint32_t end = 0;          // where the next member (or the directory) begins
  std::string centralRecord; // its record in the central directory, whole
  std::string localHeader;   // its local header, name and extra field included
  bool encrypted() const { return (flags & 1) != 0; }
};

struct ZipLayout {
  uint32_t firstOffset = 0;        // bytes before the first member, kept as they are
  std::vector<ZipMember> members;  // in the order stored
  std::vector<size_t> directoryOrder;  // members' indexes in the directory's order
  uint32_t directoryOffset = 0;
  std::string endRecord;  // the end of central directory record, comment included
};

// Reads the layout of the zip `source` (which must seek); false with
// *why when it is no zip this can rewrite.
bool readZipLayout(Source* source, ZipLayout* layout, std::string* why);

// A member written anew: its local header, with sizes in a descriptor
// after its bytes (flag bit 3), and the descriptor.
std::string newLocalHeader(const ZipMember& member);
std::string dataDescriptor(uint32_t crc, uint32_t compressedSize, uint32_t size);

// The member's central record pointing to `offset`, with these sizes and
// CRC and flag bit 3 when `rewritten`.
std::string movedCentralRecord(const ZipMember& member, uint32_t offset, bool rewritten,
                               uint32_t crc, uint32_t compressedSize, uint32_t size);

// The end record for a directory of `size` bytes at `offset`.
std::string movedEndRecord(const ZipLayout& layout, uint32_t offset, uint32_t size);

}  // namespace bundle
