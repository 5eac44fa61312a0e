// vrml-finalize: upgrades VRML 2.0 worlds written to the second draft of the
// standard to the final syntax. The header line is rewritten and the field
// and event names that changed are renamed, word by word; every other byte
// is left as it was. Nothing here is process-wide: any number of converters
// may live side by side, each on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrml_finalize {

// The header line of the final syntax, and of the second draft.
inline constexpr std::string_view kFinalHeader = "#VRML V2.0 utf8";
inline constexpr std::string_view kDraftHeader = "#VRML Draft #2 V2.0 utf8";

// What the first line of a text says it is.
enum class Header {
  kPending,  // too little of the first line seen yet to tell
  kDraft,    // "#VRML Draft #2 V2.0 utf8": converted
  kFinal,    // "#VRML V2.0 utf8": converted all the same (callers may warn)
  kIllegal,  // anything else: nothing is written
};

// Takes all `size` bytes of converted text; returns false when it cannot.
using WriteFunction = bool (*)(void* sink, const char* bytes, size_t size);

namespace detail {
// The rename rules' state for one text: the route window (words left in it,
// 0 outside it) and how often each rule fired, in report order. Counts are
// 64-bit so that they never wrap.
constexpr int kRuleCount = 17;
struct RuleState {
  int routeCountdown = 0;
  uint64_t counts[kRuleCount] = {};
};
}  // namespace detail

// How often one rename rule fired.
struct Replacement {
  std::string_view oldName;
  std::string_view newName;
  uint64_t count;
};

// One conversion of one text, fed in pieces of any size: the result does
// not depend on where the pieces were cut. It holds back at most the first
// line's first bytes and the last few bytes of a word that may go on in the
// next piece; memory stays the same however long the text or its lines.
class Converter {
 public:
  enum class Status {
    kOk,
    kIllegalHeader,  // the first line is no VRML 2.0 header; nothing written
    kWriteFailed,    // the sink refused bytes; nothing more is written
  };

  // Converted bytes go to `write(sink, ...)`, in order.
  Converter(WriteFunction write, void* sink);

  // Converts the next `size` bytes of the text.
  Status feed(const char* bytes, size_t size);
  Status feed(std::string_view bytes) { return feed(bytes.data(), bytes.size()); }

  // Ends the text: converts what was held back. Call once, after the last feed.
  Status finish();

  // The header's verdict so far.
  Header header() const { return header_; }

  // The rules that fired, in report order, each with its count.
  std::vector<Replacement> replacements() const;

  // The report that -v prints: "Replaced N occurrence(s) of OLD with NEW\n"
  // for every rule that fired, in table order; empty when none did.
  std::string report() const;

  // Converter holds no pointer to itself: it may be copied or moved.

 private:
  Status emit(const char* bytes, size_t size);
  Status decideHeader();
  Status feedBody(const char* bytes, size_t size);
  Status endHeldWord();

  WriteFunction write_;
  void* sink_;
  Header header_ = Header::kPending;
  Status status_ = Status::kOk;
  bool inHeaderLine_ = true;  // the first line: passes unchanged, never renamed
  // The first line's first bytes, until they tell the header apart.
  char headerBytes_[24];
  size_t headerFill_ = 0;
  // A word that the end of a piece cut: its bytes while it may still be a
  // name, or only the fact that it is too long to be one.
  char heldWord_[24];
  size_t heldFill_ = 0;
  bool inLongWord_ = false;
  detail::RuleState rules_;
};

// The result of converting a whole text in memory.
struct Result {
  Header header = Header::kPending;
  std::string output;  // empty when the header is illegal
  std::string report;  // as Converter::report
};

// Converts a whole text.
Result convert(std::string_view text);

}  // namespace vrml_finalize
