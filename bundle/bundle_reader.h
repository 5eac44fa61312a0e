// Bundles: the zip, tar and disc-image files old worlds were published in,
// read as folders of members, through libarchive. Only the formats named
// here are read (never one that names files outside the bundle, as mtree
// does), and only as a stream of bytes that the caller gives: the reader
// opens nothing itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct archive;  // libarchive's
struct archive_entry;

namespace bundle {

// Whether `name` ends as the bundles read here do: .zip, .tar, .tar.gz,
// .tgz, .tar.bz2, .tbz2, .tar.xz, .txz, .7z or .iso, in any case.
bool isBundleName(const std::string& name);

// `name` without that ending: the folder a bundle's copy goes into.
std::string stemOf(const std::string& name);

enum class MemberKind {
  kFile,      // bytes: read() gives them
  kFolder,
  kLink,      // a symbolic link: `linkText` is where it leads
  kHardLink,  // another name of a member stored before: `linkText` names it
  kOther,     // a device, a FIFO or a socket
};

struct Member {
  std::string name;  // as stored: '/' between its parts, UTF-8 where the bundle says so
  MemberKind kind = MemberKind::kFile;
  uint32_t mode = 0;  // permission bits as stored (0 where the bundle keeps none)
  bool hasMode = false;
  int64_t modified = 0, modifiedPart = 0;  // seconds since 1970 and nanoseconds
  bool hasModified = false;
  uint64_t size = 0;  // as stored; read() is what counts
  bool encrypted = false;
  std::string linkText;
};

// How the reader gets the bundle's bytes: read() as POSIX read (0 at the
// end, -1 on a failure); seek() as lseek, -1 where it cannot (some formats,
// 7z among them, need it; zip reads its central directory with it).
struct Source {
  virtual ~Source() = default;
  virtual ssize_t read(char* buffer, size_t capacity) = 0;
  virtual int64_t seek(int64_t offset, int whence) = 0;
};

class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Starts reading the bundle from `source`, which must outlive the
  // reader; false, with error(), when it is no bundle read here or cannot
  // be read.
  [[nodiscard]] bool open(Source* source);

  enum class Next {
    kMember,   // *member is the next one; its bytes by read()
    kEnd,      // every member was read
    kDamaged,  // the bundle cannot be read further: error() says why
  };
  // The next member, in the order stored; what was left of the last
  // member's bytes is passed over.
  [[nodiscard]] Next next(Member* member);

  // The current member's bytes: the count read, 0 at its end, -1 when
  // they cannot be read (error() says why: damaged, encrypted, a read
  // failure of the source).
  ssize_t read(char* buffer, size_t capacity);

  // The last failure, in libarchive's words.
  const std::string& error() const { return error_; }

  // Whether the bundle is a tar (compressed or not), or a zip, known once
  // the first member was read.
  bool isTar() const;
  bool isZip() const;

 protected:
  struct archive* archive_ = nullptr;
  struct archive_entry* entry_ = nullptr;  // the current member's
  std::string error_;
};

// A tar rewritten as it is read: each member is either copied (its header
// as libarchive writes it again, its bytes as they are) or replaced by new
// bytes of a size known before they are written; the new tar has the old
// one's format and compression.
class TarRewriter : public Reader {
 public:
  // Where the new tar's bytes go: false when it takes no more.
  using Write = bool (*)(void* sink, const char* bytes, size_t size);
  TarRewriter(Write write, void* sink) : write_(write), sink_(sink) {}
  ~TarRewriter();

  // The current member (after next()) into the new tar as it is, its
  // bytes read from here on.
  [[nodiscard]] bool copyMember();
  // The current member with new bytes: `size` of them, then given by
  // putBytes().
  [[nodiscard]] bool replaceMember(uint64_t size);
  [[nodiscard]] bool putBytes(const char* bytes, size_t size);
  // Ends the new tar; false if it could not be written whole.
  [[nodiscard]] bool finish();

  // libarchive's bytes out, to the sink.
  bool emit(const void* bytes, size_t size) {
    return write_(sink_, static_cast<const char*>(bytes), size);
  }

 private:
  bool startWriting();

  Write write_;
  void* sink_;
  struct archive* writer_ = nullptr;
};

}  // namespace bundle
