/*
 * Collects bytes in memory_ and, once an append would pass the bound, moves them to a scratch
 * file, with memory_ from then on as its write buffer. copyTo() flushes what is left there,
 * rewinds and reads the file from its start, or hands memory_ over directly when no file was made.
 * A failure stays in error_, makes later appends drop their bytes, and outlasts copyTo(), which
 * clears everything else.
 */
#include "files/show/text_spool.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

// Writes `bytes` with `prefix` before each line; *lineStart says whether
// the next byte starts a line, across calls.
bool writePrefixed(const TextSpool::Write& write, std::string_view prefix, const char* bytes,
                   size_t size, bool* lineStart) {
  if (prefix.empty()) return write(bytes, size);
  // With the prefix "# ", the bytes "ab\ncd" go out as "# ", "ab\n", "# ", "cd" and leave
  // *lineStart false, so the next piece continues that line without a prefix.
  while (size > 0) {
    if (*lineStart && !write(prefix.data(), prefix.size())) return false;
    const void* feed = std::memchr(bytes, '\n', size);
    const size_t length =
        feed == nullptr ? size : static_cast<size_t>(static_cast<const char*>(feed) - bytes) + 1;
    if (!write(bytes, length)) return false;
    *lineStart = feed != nullptr;
    bytes += length;
    size -= length;
  }
  return true;
}

// Why a read of the scratch file failed; an input/output error when it
// does not say.
std::error_code readFailureOf(const platform::ScratchFile& file) {
  return file.error() ? file.error() : std::make_error_code(std::errc::io_error);
}

}  // namespace

// Defined here, where ScratchFile is complete: unique_ptr needs that to delete it.
TextSpool::TextSpool() = default;
TextSpool::~TextSpool() = default;
TextSpool::TextSpool(TextSpool&&) noexcept = default;
TextSpool& TextSpool::operator=(TextSpool&&) noexcept = default;

void TextSpool::append(std::string_view bytes) {
  size_ += bytes.size();
  if (error_) return;
  if (memory_.size() + bytes.size() <= kMemoryBound) {
    memory_.append(bytes);
    return;
  }
  // Past the bound, memory is the scratch file's buffer: one write for
  // many small appends.
  if (!file_) {
    file_ = std::make_unique<platform::ScratchFile>();
    error_ = file_->open();
    if (error_) return;
  }
  // Earlier bytes must reach the file before these do, which keeps the order even when an append
  // larger than the bound bypasses memory_.
  if (!flushMemory()) return;
  if (bytes.size() <= kMemoryBound) {
    memory_.append(bytes);
  } else {
    error_ = file_->write(bytes.data(), bytes.size());
  }
}

bool TextSpool::flushMemory() {
  error_ = file_->write(memory_.data(), memory_.size());
  if (error_) return false;
  memory_.clear();
  return true;
}

bool TextSpool::copyTo(const Write& write, std::string_view linePrefix) {
  bool lineStart = true;
  bool done = !error_;
  if (done && !file_) {
    done = writePrefixed(write, linePrefix, memory_.data(), memory_.size(), &lineStart);
  } else if (done) {
    std::vector<char> buffer(kMemoryBound);
    if (!flushMemory()) {
      done = false;
    } else if ((error_ = file_->rewind())) {
      done = false;
    }
    while (done) {
      const ssize_t got = file_->read(buffer.data(), buffer.size());
      if (got < 0) {
        error_ = readFailureOf(*file_);
        done = false;
      } else if (got == 0) {
        break;
      } else {
        done = writePrefixed(write, linePrefix, buffer.data(), static_cast<size_t>(got), &lineStart);
      }
    }
  }
  // clear() wipes error_ too, so it is put back for the caller; a false result without an error
  // means `write` refused.
  const std::error_code error = error_;
  clear();
  error_ = error;
  return done;
}

void TextSpool::clear() {
  memory_.clear();
  file_.reset();
  size_ = 0;
  error_.clear();
}
