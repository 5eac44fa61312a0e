// libFuzzer target for the bundle reader: any bytes, read as a bundle the
// way a run reads one (member after member, each member's bytes in small
// and large pieces, from a source that can seek and one that cannot), must
// never crash, read past a buffer or loop: every read gives at most what
// was asked, and a bundle's members end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bundle/bundle_reader.h"

namespace {

void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken property: %s\n", property);
    std::abort();
  }
}

class MemorySource final : public bundle::Source {
 public:
  MemorySource(const uint8_t* data, size_t size, bool seeks) : data_(data), size_(size), seeks_(seeks) {}
  ssize_t read(char* buffer, size_t capacity) override {
    const size_t left = size_ - at_;
    const size_t count = capacity < left ? capacity : left;
    std::memcpy(buffer, data_ + at_, count);
    at_ += count;
    return static_cast<ssize_t>(count);
  }
  int64_t seek(int64_t offset, int whence) override {
    if (!seeks_) return -1;
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(at_)
                                                                       : static_cast<int64_t>(size_);
    const int64_t to = base + offset;
    if (to < 0) return -1;
    at_ = static_cast<size_t>(to) > size_ ? size_ : static_cast<size_t>(to);
    return to;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool seeks_;
};

void readAll(const uint8_t* data, size_t size, bool seeks) {
  MemorySource source(data, size, seeks);
  bundle::Reader reader;
  if (!reader.open(&source)) return;
  bundle::Member member;
  char piece[4096];
  for (int members = 0; members < 100000; ++members) {
    const bundle::Reader::Next next = reader.next(&member);
    if (next != bundle::Reader::Next::kMember) return;
    const size_t step = 1 + (members * 7919) % sizeof piece;
    for (uint64_t total = 0;;) {
      const ssize_t got = reader.read(piece, step);
      require(got <= static_cast<ssize_t>(step), "a read gives at most what was asked");
      if (got <= 0) break;
      total += static_cast<uint64_t>(got);
      if (total > (uint64_t{1} << 30)) break;  // a bomb: enough of it seen
    }
  }
  require(false, "a bundle's members end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readAll(data, size, true);
  readAll(data, size, false);
  return 0;
}
