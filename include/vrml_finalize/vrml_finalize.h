// vrml-finalize: upgrades VRML 2.0 worlds written to the second draft of the
// standard to the final syntax. The header line is rewritten and the field
// and event names that changed are renamed, word by word; every other byte
// is left as it was. Nothing here is process-wide: any number of converters
// may live side by side, each on its own thread.
//
// What it takes: a Converter (and convert()) takes a world's text, the
// bytes of a .wrl as they are; a gzip-compressed world (.wrz, .wrl.gz) is
// no text to it and has an illegal header. A WorldConverter takes a world
// file as it lies on disk, text or gzip, tells which from its first bytes,
// and gives a compressed world back compressed, as the command line does.
// Nothing here reads or writes files: the bytes come and go through the
// caller.
//
// Exceptions: a call that allocates may throw std::bad_alloc: building a
// converter, a WorldConverter's feed() on a gzip stream (its buffers and
// zlib's memory, made as the stream begins), writing to a std::string
// output, report(), copying a Report and its add(), +=, fired() and
// text(), and convert(). Nothing else is thrown here. An exception from
// the caller's WriteFunction passes through; a converter that a call left
// by an exception may only be destroyed or assigned to.
//
// C++17 or later is needed (inline constexpr, std::string_view, [[nodiscard]]):
// compile with -std=c++17 or later (/std:c++17); the CMake package asks for
// it by itself. The library is static and needs zlib at link time (-lz).
#pragma once

#if __cplusplus < 201703L && (!defined(_MSVC_LANG) || _MSVC_LANG < 201703L)
#error "vrml_finalize.h needs C++17 or later: compile with -std=c++17 (MSVC: /std:c++17)"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vrml_finalize/version.h"

namespace vrml_finalize {

// The version of the library linked, "MAJOR.MINOR.PATCH": the same as
// VRML_FINALIZE_VERSION when the header and the library belong together.
// A program that must run with the library it was built against compares
// the two, or at least their major numbers.
[[nodiscard]] const char* version();

// The header line of the final syntax, and of the second draft.
inline constexpr std::string_view kFinalHeader = "#VRML V2.0 utf8";
inline constexpr std::string_view kDraftHeader = "#VRML Draft #2 V2.0 utf8";

// The UTF-8 byte-order mark, which editors on Windows put before a text.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where a text's header must stand.
enum class Start {
  kHeaderFirst,       // at the very start: a text that begins otherwise has no header
  kMarkBeforeHeader,  // at the start or right after a byte-order mark, which is kept
};

// What the first line of a text says it is.
enum class Header {
  kPending,  // the first line seen is still shorter than the draft header, and unended
  kDraft,    // "#VRML Draft #2 V2.0 utf8": converted
  kFinal,    // "#VRML V2.0 utf8": converted all the same (callers may warn)
  kIllegal,  // anything else: nothing is written
};

// Takes all `size` bytes of converted text; returns false when it cannot.
using WriteFunction = bool (*)(void* sink, const char* bytes, size_t size);

// One rename rule: a draft name and the final name it becomes.
struct Rule {
  std::string_view oldName;
  std::string_view newName;
};

// How often one rename rule fired.
struct Replacement {
  std::string_view oldName;
  std::string_view newName;
  uint64_t count;
};

// How often each rename rule fired, in one text or summed over many. Rules
// are numbered 0 to ruleCount() - 1 in report order. Counts are 64-bit,
// and a sum that would pass the largest stays there, so that they never
// wrap.
class Report {
 public:
  // Nothing fired.
  Report() = default;

  // The rules, in report order.
  [[nodiscard]] static size_t ruleCount();
  [[nodiscard]] static Rule rule(size_t index);  // index < ruleCount()

  // How often rule `index` fired; adds `times` to it.
  [[nodiscard]] uint64_t count(size_t index) const;
  void add(size_t index, uint64_t times);

  // Sums the counts of another report into this one, rule by rule.
  Report& operator+=(const Report& other);

  // No rule fired.
  [[nodiscard]] bool empty() const;

  // The rules that fired, in report order, each with its count.
  [[nodiscard]] std::vector<Replacement> fired() const;

  // The report that -v prints: "Replaced N occurrence(s) of OLD with NEW\n"
  // for every rule that fired, in report order; empty when none did.
  [[nodiscard]] std::string text() const;

  // The same count for every rule.
  friend bool operator==(const Report& a, const Report& b);
  friend bool operator!=(const Report& a, const Report& b) { return !(a == b); }

 private:
  std::vector<uint64_t> counts_;  // ruleCount() of them, or none while all are 0
};

// One conversion of one text, fed in pieces of any size: the result does
// not depend on where the pieces were cut. It holds back at most the first
// line's first bytes and the last few bytes of a word that may go on in the
// next piece; memory stays the same however long the text or its lines.
//
// A converter owns its state (one allocation, made when it is built) and
// may be moved but not copied: two copies would write to one sink. After a
// move, the converter moved from may only be destroyed or assigned to.
class Converter {
 public:
  // What a call to feed() or finish() came to. Once a call has returned
  // kIllegalHeader or kWriteFailed, every later feed() and the first
  // finish() return it again and write nothing; once finish() was called,
  // every later call returns kFinished.
  enum class Status {
    kOk,
    kIllegalHeader,  // the first line is no VRML 2.0 header; nothing written
    kWriteFailed,    // the sink refused bytes; nothing more is written
    kFinished,       // feed() or finish() after finish(): refused, nothing written
  };

  // Converted bytes go to `write(sink, ...)`, in order. With
  // Start::kMarkBeforeHeader a byte-order mark before the header is passed
  // over for the header's test and written out in front of the new header.
  Converter(WriteFunction write, void* sink, Start start = Start::kHeaderFirst);
  // Converted bytes are appended to `*output`, which must outlive the
  // conversion.
  explicit Converter(std::string* output, Start start = Start::kHeaderFirst);

  Converter(Converter&& other) noexcept;
  Converter& operator=(Converter&& other) noexcept;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter();

  // Converts the next `size` bytes of the text.
  [[nodiscard]] Status feed(const char* bytes, size_t size);
  [[nodiscard]] Status feed(std::string_view bytes) { return feed(bytes.data(), bytes.size()); }

  // Ends the text: converts what was held back. The first call returns the
  // conversion's status; the text is then complete, and every later feed()
  // or finish() returns kFinished and writes nothing.
  [[nodiscard]] Status finish();

  // The header's verdict so far.
  [[nodiscard]] Header header() const;

  // How often each rule fired so far.
  [[nodiscard]] Report report() const;

 private:
  struct State;  // the sink, the header line, the held-back word, the rules
  std::unique_ptr<State> state_;
};

// The result of converting a whole text in memory.
struct Result {
  Header header = Header::kPending;
  std::string output;  // empty when the header is illegal
  Report report;
};

// Converts a whole text.
[[nodiscard]] Result convert(std::string_view text);

// One conversion of one world file as it lies on disk, fed in pieces of any
// size. Its first two bytes tell what it is: with the gzip magic (1f 8b) it
// is a gzip stream (a .wrz or .wrl.gz), whose text is unpacked, converted
// and written packed again, as one gzip stream whose header keeps the
// input's name, comment, modification time and system; anything else is
// text, converted as a Converter converts it. A stream of several members
// is one text, and zero bytes after its last member are padding, as gzip
// reads them. As for a Converter, the output of a whole stream does not
// depend on where the pieces were cut (of a damaged one, how much was
// written before kDamaged may), and nothing is written while the text's
// first line is unread, nor at all when it is no VRML 2.0 header.
//
// Memory: a few hundred bytes for text, made when it is built; a compressed
// world adds about half a megabyte (zlib's and the buffers), made by the
// stream's first feed() calls and released by finish(). Like a Converter
// it owns its state and may be moved but not copied; after a move, the one
// moved from may only be destroyed or assigned to.
class WorldConverter {
 public:
  // What a call to feed() or finish() came to. Once a call has returned
  // kIllegalHeader, kDamaged or kWriteFailed, every later feed() and the
  // first finish() return it again and write nothing; once finish() was
  // called, every later call returns kFinished.
  enum class Status {
    kOk,
    kIllegalHeader,  // the text's first line is no VRML 2.0 header; nothing written
    kDamaged,        // the gzip stream is corrupt, cut short, or followed by bytes that
                     // are neither another member nor zero bytes; what was written is
                     // no whole stream
    kWriteFailed,    // the sink refused bytes; nothing more is written
    kFinished,       // feed() or finish() after finish(): refused, nothing written
  };

  // What the first bytes said.
  enum class Form {
    kPending,  // fewer than two bytes seen (finish() makes them text)
    kText,     // plain text, written as text
    kGzip,     // a gzip stream, written as one
  };

  // Converted bytes go to `write(sink, ...)`, in order. With
  // Start::kMarkBeforeHeader a byte-order mark before the text's header
  // (inside the gzip stream for a compressed world) is kept, as by a
  // Converter.
  WorldConverter(WriteFunction write, void* sink, Start start = Start::kHeaderFirst);
  // Converted bytes are appended to `*output`, which must outlive the
  // conversion.
  explicit WorldConverter(std::string* output, Start start = Start::kHeaderFirst);

  WorldConverter(WorldConverter&& other) noexcept;
  WorldConverter& operator=(WorldConverter&& other) noexcept;
  WorldConverter(const WorldConverter&) = delete;
  WorldConverter& operator=(const WorldConverter&) = delete;
  ~WorldConverter();

  // Converts the next `size` bytes of the world.
  [[nodiscard]] Status feed(const char* bytes, size_t size);
  [[nodiscard]] Status feed(std::string_view bytes) { return feed(bytes.data(), bytes.size()); }

  // Ends the world: a gzip stream must end here where a member ends, and
  // its trailer is written. The first call returns the conversion's status;
  // every later feed() or finish() returns kFinished and writes nothing.
  [[nodiscard]] Status finish();

  // What the first bytes said so far.
  [[nodiscard]] Form form() const;

  // The verdict on the text's header so far.
  [[nodiscard]] Header header() const;

  // How often each rule fired so far.
  [[nodiscard]] Report report() const;

 private:
  struct State;  // the sink, the converter of the text, zlib's state once compressed
  std::unique_ptr<State> state_;
};

}  // namespace vrml_finalize
