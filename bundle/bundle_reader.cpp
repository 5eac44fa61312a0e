/*
 * Reads bundles through libarchive and, for tars, writes a changed copy while reading.
 * Reader::open() wraps the caller's Source in a Feed, whose callbacks hand libarchive blocks,
 * seeks and skips; next() then moves from header to header and read() gives the current member's
 * bytes. TarRewriter adds a second libarchive handle for output, made when first needed because
 * the format is known only after a header was read, and its bytes leave through writeBlock() and
 * emit() to the sink. The current entry_ ties both sides together: next() sets it, and
 * copyMember() and replaceMember() write it out. finish() must come last, as the tar's end is
 * written there.
 */
#include "bundle/bundle_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace bundle {

namespace {

// libarchive's calls into the source, with the block they read into.
struct Feed {
  // Borrowed, not owned: closeFeed() deletes the Feed and leaves the Source to the caller.
  Source* source;
  int64_t size;  // -1 where the source cannot tell (it cannot seek)
  // Kept in the Feed and not on readBlock()'s stack, because libarchive uses the bytes after the
  // callback has returned.
  char block[64 * 1024];
};

// Gives libarchive the next block: a short count is fine, 0 means the end, and a negative count is
// a failure.
la_ssize_t readBlock(struct archive* archive, void* data, const void** buffer) {
  auto* feed = static_cast<Feed*>(data);
  *buffer = feed->block;
  const ssize_t got = feed->source->read(feed->block, sizeof feed->block);
  // A source may fail without setting errno; EIO then stands in, so that the error has a code.
  if (got < 0) archive_set_error(archive, errno != 0 ? errno : EIO, "the bundle cannot be read");
  return got;
}

la_int64_t seekTo(struct archive*, void* data, la_int64_t offset, int whence) {
  return static_cast<Feed*>(data)->source->seek(offset, whence);
}

// Returns how far it moved, and 0 makes libarchive read forward instead, so a failure here loses
// speed and not data.
la_int64_t skipOver(struct archive*, void* data, la_int64_t request) {
  auto* feed = static_cast<Feed*>(data);
  // Where the source cannot seek, libarchive reads what it skips. Never
  // past the end: a seek there would pass for a skip, and a cut bundle for
  // a whole one.
  const int64_t from = feed->source->seek(0, SEEK_CUR);
  if (from < 0 || feed->size < 0) return 0;
  // With a size of 1000, a position of 900 and a request of 200, the step is 100; libarchive must
  // read for the rest and so meets the end itself. The inner max keeps a position beyond the size
  // from giving a negative step.
  const int64_t step = std::min<int64_t>(request, std::max<int64_t>(feed->size - from, 0));
  if (step == 0 || feed->source->seek(step, SEEK_CUR) < 0) return 0;
  return step;
}

int closeFeed(struct archive*, void* data) {
  delete static_cast<Feed*>(data);
  return ARCHIVE_OK;
}

MemberKind kindOf(struct archive_entry* entry) {
  // Asked before the file type, since a hard link's entry can also carry the type of a regular
  // file and would be taken for one.
  if (archive_entry_hardlink(entry) != nullptr) return MemberKind::kHardLink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return MemberKind::kFile;
    case AE_IFDIR:
      return MemberKind::kFolder;
    case AE_IFLNK:
      return MemberKind::kLink;
    default:
      return MemberKind::kOther;
  }
}

}  // namespace

Reader::Reader() = default;

// Frees the entry that entry_ points to as well, since it belongs to the archive, and closes the
// source's side, which deletes the Feed.
Reader::~Reader() {
  if (archive_ != nullptr) archive_read_free(archive_);
}

// To be called once for a Reader, before anything else. After a failure archive_ stays set, and
// the destructor frees it.
bool Reader::open(Source* source) {
  archive_ = archive_read_new();
  if (archive_ == nullptr) {
    error_ = "out of memory";
    return false;
  }
  // The formats of published worlds, and the compressions tar came in.
  archive_read_support_format_zip(archive_);
  archive_read_support_format_tar(archive_);
  archive_read_support_format_gnutar(archive_);
  archive_read_support_format_7zip(archive_);
  archive_read_support_format_iso9660(archive_);
  archive_read_support_filter_gzip(archive_);
  archive_read_support_filter_bzip2(archive_);
  archive_read_support_filter_xz(archive_);
  // The size is found by going to the end and back. If either seek fails it becomes -1, which
  // turns skipOver() off and leaves libarchive to read through the source.
  int64_t size = source->seek(0, SEEK_END);
  if (size < 0 || source->seek(0, SEEK_SET) != 0) size = -1;
  // The archive holds the feed from here on, and closeFeed() deletes it; open() must not.
  auto* feed = new Feed{source, size, {}};
  archive_read_set_callback_data(archive_, feed);
  archive_read_set_read_callback(archive_, readBlock);
  archive_read_set_seek_callback(archive_, seekTo);
  archive_read_set_skip_callback(archive_, skipOver);
  archive_read_set_close_callback(archive_, closeFeed);
  if (archive_read_open1(archive_) != ARCHIVE_OK) {
    const char* said = archive_error_string(archive_);
    error_ = said != nullptr ? said : "not a bundle that can be read";
    return false;
  }
  return true;
}

Reader::Next Reader::next(Member* member) {
  struct archive_entry* entry = nullptr;
  const int status = archive_read_next_header(archive_, &entry);
  // A warning still comes with a usable entry. With any other status entry_ becomes null, so that
  // copyMember() and replaceMember() refuse to work on a member that is gone.
  entry_ = status == ARCHIVE_OK || status == ARCHIVE_WARN ? entry : nullptr;
  if (status == ARCHIVE_EOF) return Next::kEnd;
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
    const char* said = archive_error_string(archive_);
    error_ = said != nullptr ? said : "damaged";
    return Next::kDamaged;
  }
  // The UTF-8 form is null when the stored name cannot be converted; the bytes as stored are then
  // the next best, and an empty name the last resort.
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  *member = Member();
  member->name = name != nullptr ? name : "";
  member->kind = kindOf(entry);
  // libarchive gives every member a mode: a zip made on MS-DOS, which
  // stores none, gets what unzip would give it.
  member->hasMode = true;
  member->mode = static_cast<uint32_t>(archive_entry_perm(entry));
  member->hasModified = archive_entry_mtime_is_set(entry) != 0;
  member->modified = static_cast<int64_t>(archive_entry_mtime(entry));
  member->modifiedPart = static_cast<int64_t>(archive_entry_mtime_nsec(entry));
  // A size the bundle does not state becomes 0, so 0 does not prove that a member is empty.
  member->size = archive_entry_size_is_set(entry) != 0
                     ? static_cast<uint64_t>(archive_entry_size(entry))
                     : 0;
  member->encrypted = archive_entry_is_encrypted(entry) != 0;
  // For a member that is no link the symlink text is null, and linkText stays empty.
  const char* link = member->kind == MemberKind::kHardLink ? archive_entry_hardlink(entry)
                                                           : archive_entry_symlink(entry);
  if (link != nullptr) member->linkText = link;
  return Next::kMember;
}

ssize_t Reader::read(char* buffer, size_t capacity) {
  const la_ssize_t got = archive_read_data(archive_, buffer, capacity);
  // libarchive has several negative codes for failures; they all become -1 here, with the reason
  // in error_.
  if (got >= 0) return static_cast<ssize_t>(got);
  const char* said = archive_error_string(archive_);
  error_ = said != nullptr ? said : "cannot be read";
  return -1;
}

bool Reader::isTar() const {
  // The format code holds the family and the variant. The mask drops the variant, so ustar, pax
  // and GNU tars all compare equal to the tar family.
  return (archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

bool Reader::isZip() const {
  return (archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

namespace {

// Takes a block whole or fails: the sink only says yes or no, so there is no partial count to
// report.
la_ssize_t writeBlock(struct archive* archive, void* data, const void* bytes, size_t size) {
  if (static_cast<TarRewriter*>(data)->emit(bytes, size)) return static_cast<la_ssize_t>(size);
  archive_set_error(archive, EIO, "the new tar cannot be written");
  return -1;
}

}  // namespace

// Runs before ~Reader(), so the writer goes while the reading side still exists. Freeing a writer
// that was not closed closes it first, which can still send bytes: the sink must be usable until
// then.
TarRewriter::~TarRewriter() {
  if (writer_ != nullptr) archive_write_free(writer_);
}

// The writer, made once the first member told the format: the same
// format, and the same compressions, outermost last.
bool TarRewriter::startWriting() {
  if (writer_ != nullptr) return true;
  writer_ = archive_write_new();
  // The exact code is passed on, variant included, so a ustar tar stays ustar.
  if (writer_ == nullptr || archive_write_set_format(writer_, archive_format(archive_)) != ARCHIVE_OK) {
    error_ = writer_ != nullptr && archive_error_string(writer_) != nullptr
                 ? archive_error_string(writer_) : "this tar's format cannot be written";
    return false;
  }
  bool compressed = false;
  for (int filter = archive_filter_count(archive_) - 1; filter >= 0; --filter) {
    const int code = archive_filter_code(archive_, filter);
    // The uncompressed source is itself listed as a filter, with this code. A plain tar therefore
    // adds nothing and leaves `compressed` false.
    if (code == ARCHIVE_FILTER_NONE) continue;
    if (archive_write_add_filter(writer_, code) != ARCHIVE_OK) {
      error_ = "this tar's compression cannot be written";
      return false;
    }
    compressed = true;
  }
  // A compressed tar ends where its stream ends, as tar makes it: no
  // padding after it, which gzip and 7-Zip take for other data.
  if (compressed) archive_write_set_bytes_in_last_block(writer_, 1);
  if (archive_write_open(writer_, this, nullptr, writeBlock, nullptr) != ARCHIVE_OK) {
    const char* said = archive_error_string(writer_);
    error_ = said != nullptr ? said : "the new tar cannot be written";
    return false;
  }
  return true;
}

// Header first, then the bytes in pieces of up to 64 KiB, so a large member is not held in memory.
// It uses up the member's bytes: what was read before the call is missing from the copy.
bool TarRewriter::copyMember() {
  if (entry_ == nullptr || !startWriting()) return false;
  if (archive_write_header(writer_, entry_) != ARCHIVE_OK) {
    const char* said = archive_error_string(writer_);
    error_ = said != nullptr ? said : "a member cannot be written";
    return false;
  }
  // A folder, a link or a device without a size has no bytes to fetch. An empty regular file goes
  // on to the loop, where the first read gives 0.
  if (archive_entry_size(entry_) == 0 && archive_entry_filetype(entry_) != AE_IFREG) return true;
  char piece[64 * 1024];
  for (;;) {
    const ssize_t got = read(piece, sizeof piece);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!putBytes(piece, static_cast<size_t>(got))) return false;
  }
}

bool TarRewriter::replaceMember(uint64_t size) {
  if (entry_ == nullptr || !startWriting()) return false;
  // Set before the header is written, because a tar header states the size ahead of the bytes. The
  // name, mode and times stay the entry's own.
  archive_entry_set_size(entry_, static_cast<la_int64_t>(size));
  if (archive_write_header(writer_, entry_) != ARCHIVE_OK) {
    const char* said = archive_error_string(writer_);
    error_ = said != nullptr ? said : "a member cannot be written";
    return false;
  }
  return true;
}

bool TarRewriter::putBytes(const char* bytes, size_t size) {
  while (size > 0) {
    const la_ssize_t put = archive_write_data(writer_, bytes, size);
    // Zero counts as a failure too: libarchive takes no more than the size in the header, so
    // surplus bytes would otherwise keep this loop running for ever.
    if (put <= 0) {
      const char* said = archive_error_string(writer_);
      error_ = said != nullptr ? said : "the new tar cannot be written";
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool TarRewriter::finish() {
  // Where no member was written there is no writer yet, and one is needed to write the end of an
  // empty tar.
  if (!startWriting()) return false;
  // Closing writes the tar's end marker and what the compressor still holds, so a full disk may
  // show only here.
  if (archive_write_close(writer_) != ARCHIVE_OK) {
    const char* said = archive_error_string(writer_);
    error_ = said != nullptr ? said : "the new tar cannot be written";
    return false;
  }
  return true;
}

}  // namespace bundle
