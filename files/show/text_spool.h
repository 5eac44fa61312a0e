// Text of any length, written once and read back once in order: held in
// memory up to a bound and in a scratch file beyond it, so that a diff of a
// huge file, or many of them waiting their turn, takes bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {
class ScratchFile;
}

class TextSpool {
 public:
  // The bytes held in memory before a scratch file takes them.
  static constexpr size_t kMemoryBound = 64 * 1024;

  TextSpool();
  ~TextSpool();
  TextSpool(TextSpool&&) noexcept;
  TextSpool& operator=(TextSpool&&) noexcept;

  void append(std::string_view bytes);
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Whether the scratch file could not be made or written, and why.
  bool failed() const { return static_cast<bool>(error_); }
  std::error_code error() const { return error_; }

  using Write = std::function<bool(const char* bytes, size_t size)>;
  // Hands every byte to `write` in order, each line (up to a line feed or
  // the end) after `linePrefix`, and empties the spool. False when `write`
  // refused or the scratch file failed (error() then says why).
  bool copyTo(const Write& write, std::string_view linePrefix = {});

 private:
  void clear();
  bool flushMemory();  // into the scratch file

  std::string memory_;  // the bytes; with a scratch file, those not yet written to it
  std::unique_ptr<platform::ScratchFile> file_;  // once the bytes would pass the bound
  uint64_t size_ = 0;
  std::error_code error_;
};
