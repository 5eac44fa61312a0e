// vrml-finalize: upgrades VRML 2.0 worlds written to the second draft of the
// standard to the final syntax. The header line is rewritten and the field
// and event names that changed are renamed, word by word; every other byte
// is left as it was. Nothing here is process-wide: any number of converters
// may live side by side, each on its own thread.
#pragma once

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
  kPending,  // too little of the first line seen yet to tell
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
// are numbered 0 to ruleCount() - 1 in report order. Counts are 64-bit so
// that they never wrap.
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
  // kIllegalHeader or kWriteFailed, every later feed() and the finish()
  // return it again and write nothing.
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

}  // namespace vrml_finalize
