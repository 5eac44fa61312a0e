/*
 * Reads where everything in a zip lies, and builds the patched records for a zip whose members
 * have moved or changed. readZipLayout() works backwards: findEnd() locates the end record,
 * readDirectory() takes the members from the directory it points to, and placeMembers() sorts them
 * by offset and checks them against their local headers. The functions after it copy a stored
 * record and overwrite single fields at their fixed offsets, so names, extra fields and comments
 * survive. Nothing is written to a file here; the caller puts the pieces out in order.
 */
#include "bundle/zip_layout.h"

#include <algorithm>
#include <cstdio>

namespace bundle {

namespace {

// As get32() reads them, lowest byte first: the bytes 50 4b 03 04 give 0x04034b50.
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;

// Zip numbers are little-endian: 34 12 is 0x1234. The casts keep a byte of 0x80 or more from
// turning negative and filling the upper bits. Nothing is checked here, so callers make sure that
// the bytes exist.
uint16_t get16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t get32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(get16(bytes, at)) | static_cast<uint32_t>(get16(bytes, at + 2)) << 16;
}

// Overwrites two bytes that must already be there; the string does not grow.
void put16(std::string* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<char>(value & 0xff);
  (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string* bytes, size_t at, uint32_t value) {
  put16(bytes, at, static_cast<uint16_t>(value & 0xffff));
  put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// Exactly `size` bytes at `offset`, or false.
bool readAt(Source* source, int64_t offset, size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  if (source->seek(offset, SEEK_SET) != offset) return false;
  // A read may give less than asked, so it goes on until `size` bytes are in. An end before that
  // is a failure, like an error.
  for (size_t got = 0; got < size;) {
    const ssize_t now = source->read(&(*bytes)[got], size - got);
    if (now <= 0) return false;
    got += static_cast<size_t>(now);
  }
  return true;
}

// The end record, found from the end of the zip (a comment of up to 64 KiB
// may follow it), with what stands before it; false if there is none.
bool findEnd(Source* source, int64_t length, std::string* tail, size_t* at, int64_t* tailStart) {
  // 22 bytes of fixed record and the longest comment make 65,557. For a zip of 100,000 bytes the
  // tail starts at 34,443; a smaller zip is read whole.
  const int64_t span = std::min<int64_t>(length, 22 + 0xffff);
  *tailStart = length - span;
  if (!readAt(source, *tailStart, static_cast<size_t>(span), tail)) return false;
  // Starts at the last place where 22 bytes fit and tests index 0 too, without the unsigned index
  // wrapping. The tail must have at least 22 bytes, which readZipLayout() has checked.
  for (size_t from = tail->size() - 22 + 1; from-- > 0;) {
    // The signature alone could also occur inside a comment, so the comment length it states must
    // reach exactly to the end of the zip.
    if (get32(*tail, from) == kEndSignature &&
        from + 22 + get16(*tail, from + 20) == tail->size()) {
      *at = from;
      return true;
    }
  }
  return false;
}

// Returns false so that a caller can give the reason and leave in one statement.
bool refuse(std::string* why, const char* reason) {
  *why = reason;
  return false;
}

// The members' records from the directory `directory`, `count` of them.
bool readDirectory(const std::string& directory, size_t count, ZipLayout* layout, std::string* why) {
  size_t at = 0;
  for (size_t entry = 0; entry < count; ++entry) {
    // The 46 fixed bytes must fit before a field in them is read.
    if (at + 46 > directory.size() || get32(directory, at) != kCentralSignature) {
      return refuse(why, "its central directory is damaged");
    }
    // Name, extra field and comment follow the fixed part: a name of 8 bytes and nothing else
    // makes a record of 54.
    const size_t length = 46 + get16(directory, at + 28) + get16(directory, at + 30) +
                          get16(directory, at + 32);
    if (at + length > directory.size()) return refuse(why, "its central directory is damaged");
    ZipMember member;
    member.centralRecord = directory.substr(at, length);
    member.flags = get16(directory, at + 8);
    member.method = get16(directory, at + 10);
    member.crc = get32(directory, at + 16);
    member.compressedSize = get32(directory, at + 20);
    member.size = get32(directory, at + 24);
    member.name = directory.substr(at + 46, get16(directory, at + 28));
    member.localOffset = get32(directory, at + 42);
    if (get16(directory, at + 34) != 0) return refuse(why, "it spans several disks");
    // All ones in one of these fields means that the true value is in a zip64 extra field.
    if (member.compressedSize == 0xffffffff || member.size == 0xffffffff ||
        member.localOffset == 0xffffffff) {
      return refuse(why, "it is a zip64 zip");
    }
    layout->members.push_back(std::move(member));
    at += length;
  }
  return true;
}

// Puts the members in the order stored, by where each begins, each
// member's bytes running to the next one's start, and reads their local
// headers; none may overlap another or the directory.
bool placeMembers(Source* source, ZipLayout* layout, std::string* why) {
  std::vector<ZipMember>& members = layout->members;
  // Sorts indexes and not members, to keep track of where each one stood. Directory offsets 300,
  // 0, 100 give byOffset {1, 2, 0}, members stored as 0, 100, 300, and directoryOrder {2, 0, 1}:
  // the directory's first entry is the third member stored.
  std::vector<size_t> byOffset(members.size());
  for (size_t index = 0; index < members.size(); ++index) byOffset[index] = index;
  std::sort(byOffset.begin(), byOffset.end(), [&](size_t a, size_t b) {
    return members[a].localOffset < members[b].localOffset;
  });
  std::vector<ZipMember> stored;
  layout->directoryOrder.assign(members.size(), 0);
  for (size_t turn = 0; turn < byOffset.size(); ++turn) {
    layout->directoryOrder[byOffset[turn]] = turn;
    stored.push_back(members[byOffset[turn]]);
  }
  layout->firstOffset = stored.empty() ? layout->directoryOffset : stored.front().localOffset;
  for (size_t turn = 0; turn < stored.size(); ++turn) {
    ZipMember& member = stored[turn];
    // Anything between the compressed bytes and this end, such as a data descriptor, thus counts
    // as part of the member.
    member.end = turn + 1 < stored.size() ? stored[turn + 1].localOffset : layout->directoryOffset;
    std::string header;
    // The fixed 30 bytes come first, as they hold the lengths of the name and extra field. These
    // are taken from here because the local extra field may differ from the directory's.
    if (!readAt(source, member.localOffset, 30, &header) || get32(header, 0) != kLocalSignature) {
      return refuse(why, "a member's local header is damaged");
    }
    const uint32_t headerLength = 30u + get16(header, 26) + get16(header, 28);
    member.dataOffset = member.localOffset + headerLength;
    // A header of 38 bytes at 0 with 62 compressed bytes needs an end of 100 or more. The sum is
    // made in 64 bits, as a large compressed size would wrap in 32. Two entries with the same
    // offset are refused as well: the first one's end is then its own start.
    if (member.dataOffset > member.end ||
        static_cast<uint64_t>(member.dataOffset) + member.compressedSize > member.end ||
        !readAt(source, member.localOffset, headerLength, &member.localHeader)) {
      return refuse(why, "its members overlap, or one runs past the next");
    }
  }
  members = std::move(stored);
  return true;
}

}  // namespace

bool readZipLayout(Source* source, ZipLayout* layout, std::string* why) {
  *layout = ZipLayout();
  const int64_t length = source->seek(0, SEEK_END);
  // Also catches a source that cannot seek, whose length is negative.
  if (length < 22) return refuse(why, "it is no zip");
  // Below this limit each offset in the zip fits 32 bits and differs from the zip64 mark
  // 0xffffffff.
  if (length >= 0xffffffffLL) return refuse(why, "it is 4 GiB or more");
  std::string tail;
  size_t at = 0;
  int64_t tailStart = 0;
  if (!findEnd(source, length, &tail, &at, &tailStart)) return refuse(why, "it is no zip");
  layout->endRecord = tail.substr(at);
  const std::string& end = layout->endRecord;
  // The locator is 20 bytes long and stands directly before the end record, so it is looked for
  // even when the end record's own fields look ordinary.
  if (at >= 20 && get32(tail, at - 20) == kZip64LocatorSignature) return refuse(why, "it is a zip64 zip");
  // This disk's number, the directory's disk, and the count of entries here against the count in
  // total.
  if (get16(end, 4) != 0 || get16(end, 6) != 0 || get16(end, 8) != get16(end, 10)) {
    return refuse(why, "it spans several disks");
  }
  const uint16_t count = get16(end, 10);
  const uint32_t directorySize = get32(end, 12);
  layout->directoryOffset = get32(end, 16);
  if (count == 0xffff || directorySize == 0xffffffff || layout->directoryOffset == 0xffffffff) {
    return refuse(why, "it is a zip64 zip");
  }
  const int64_t endOffset = tailStart + static_cast<int64_t>(at);
  // A directory at 1000 with 200 bytes needs its end record at 1200. A zip with bytes put before
  // it and its offsets not adjusted fails here, since those offsets would point to the wrong
  // places.
  if (static_cast<int64_t>(layout->directoryOffset) + directorySize != endOffset) {
    return refuse(why, "its central directory is not where its end says");
  }
  std::string directory;
  if (!readAt(source, layout->directoryOffset, directorySize, &directory) ||
      !readDirectory(directory, count, layout, why)) {
    // readDirectory() gives its own reason; an empty *why means that the read failed. The caller
    // should therefore pass *why in empty.
    if (why->empty()) *why = "its central directory cannot be read";
    return false;
  }
  // Comes last, because it needs the members and directoryOffset, which bounds the last member.
  return placeMembers(source, layout, why);
}

// The header keeps its length and its compression method, so the new bytes must be compressed by
// member.method.
std::string newLocalHeader(const ZipMember& member) {
  std::string header = member.localHeader;
  // Sets bit 3 beside the flags already there. It tells readers to look for the CRC and sizes
  // after the bytes.
  put16(&header, 6, static_cast<uint16_t>(member.flags | 0x0008));
  put32(&header, 14, 0);  // CRC and sizes: in the descriptor
  put32(&header, 18, 0);
  put32(&header, 22, 0);
  return header;
}

// Four fields of four bytes, to be written directly after the member's compressed bytes.
std::string dataDescriptor(uint32_t crc, uint32_t compressedSize, uint32_t size) {
  std::string descriptor(16, '\0');
  put32(&descriptor, 0, kDescriptorSignature);
  put32(&descriptor, 4, crc);
  put32(&descriptor, 8, compressedSize);
  put32(&descriptor, 12, size);
  return descriptor;
}

// Without `rewritten` only the offset changes, and the CRC and sizes passed in are ignored.
std::string movedCentralRecord(const ZipMember& member, uint32_t offset, bool rewritten,
                               uint32_t crc, uint32_t compressedSize, uint32_t size) {
  std::string record = member.centralRecord;
  if (rewritten) {
    // The same flags as newLocalHeader() writes, so that the two records agree. The real CRC and
    // sizes stand here, though the local header has zeros.
    put16(&record, 8, static_cast<uint16_t>(member.flags | 0x0008));
    put32(&record, 16, crc);
    put32(&record, 20, compressedSize);
    put32(&record, 24, size);
  }
  put32(&record, 42, offset);
  return record;
}

// The member counts and the comment stay as they were, so the new directory must hold as many
// records as the old one.
std::string movedEndRecord(const ZipLayout& layout, uint32_t offset, uint32_t size) {
  std::string end = layout.endRecord;
  put32(&end, 12, size);
  put32(&end, 16, offset);
  return end;
}

}  // namespace bundle
