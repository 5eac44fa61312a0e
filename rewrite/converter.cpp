// One conversion: the header line, then every word through the rename rules.
// Outside the route window only "ROUTE" and the old field names can change
// anything, so the text is searched for them and the stretches between are
// copied whole; inside the window every word is taken one by one.
#include <cstring>
#include <memory>

#include "rewrite/name_search.h"
#include "rewrite/rename_rules.h"
#include "rewrite/report.h"
#include "rewrite/tokenizer.h"
#include "vrml_finalize/vrml_finalize.h"

namespace vrml_finalize {
namespace {

using Status = Converter::Status;

// Where converted bytes go.
struct Output {
  WriteFunction write;
  void* sink;

  // Hands on `size` bytes; false when the sink refused them.
  bool put(const char* bytes, size_t size) const { return size == 0 || write(sink, bytes, size); }
};

// Writes the text from *copied up to the word at [start, end) of `text`, then
// `renamed` in its place, and moves *copied past the word.
bool replaceAt(std::string_view text, size_t start, size_t end, std::string_view renamed,
               size_t* copied, const Output& out) {
  const size_t before = *copied;
  *copied = end;
  return out.put(text.data() + before, start - before) && out.put(renamed.data(), renamed.size());
}

// Passes the word at [start, end) of `text` to the rules, and replaces it
// when it is renamed.
bool renameAt(RenameState* rules, std::string_view text, size_t start, size_t end,
              size_t* copied, const Output& out) {
  const std::string_view word = text.substr(start, end - start);
  const std::string_view renamed = renameWord(rules, word);
  return renamed.data() == word.data() || replaceAt(text, start, end, renamed, copied, out);
}

// Converts `text`, which starts where a word may start and holds whole words
// only: it ends with a delimiter.
bool convertWords(RenameState* rules, std::string_view text, const Output& out) {
  size_t position = 0;
  size_t copied = 0;  // bytes of `text` already written
  while (position < text.size()) {
    if (rules->routeCountdown > 0) {
      std::string_view word;
      nextToken(text, &position, &word);
      if (word.empty()) {
        ++position;
      } else if (!renameAt(rules, text, position - word.size(), position, &copied, out)) {
        return false;
      }
      continue;
    }
    // Outside the window the search has told which name it found: the
    // keyword opens the window and stays as it is, an old field name is
    // replaced.
    int name = 0;
    const size_t start = findName(text, position, &name);
    if (start == text.size()) break;
    position = start + searchedName(name).size();
    const std::string_view renamed = renameFoundOutsideWindow(rules, name - 1);
    if (name != 0 && !replaceAt(text, start, position, renamed, &copied, out)) return false;
  }
  return out.put(text.data() + copied, text.size() - copied);
}

bool isLineEnd(char byte) { return byte == '\n' || byte == '\r'; }

}  // namespace

// Everything one conversion keeps between pieces.
struct Converter::State {
  WriteFunction write;
  void* sink;
  Header header = Header::kPending;
  Status status = Status::kOk;
  bool inHeaderLine = true;  // the first line: passes unchanged, never renamed
  bool finished = false;     // finish() was called: the text is complete
  // Start::kMarkBeforeHeader: still looking at the text's first bytes for
  // a byte-order mark; how many of its bytes were seen; whether it was there.
  bool lookForMark = false;
  size_t markFill = 0;
  bool marked = false;
  // The first line's first bytes, until they tell the header apart.
  char headerBytes[kDraftHeader.size()];
  size_t headerFill = 0;
  // A word that the end of a piece cut: its bytes while it may still be a
  // name, or only the fact that it is too long to be one.
  char heldWord[kLongestOldName];
  size_t heldFill = 0;
  bool inLongWord = false;
  RenameState rules;

  State(WriteFunction write, void* sink, Start start)
      : write(write), sink(sink), lookForMark(start == Start::kMarkBeforeHeader) {}

  Status emit(const char* bytes, size_t size);
  Status decideHeader();
  Status feed(const char* bytes, size_t size);
  Status feedBody(const char* bytes, size_t size);
  Status endHeldWord();
  Status finish();
};

Status Converter::State::emit(const char* bytes, size_t size) {
  if (status == Status::kOk && !Output{write, sink}.put(bytes, size)) {
    status = Status::kWriteFailed;
  }
  return status;
}

Status Converter::State::decideHeader() {
  const std::string_view line(headerBytes, headerFill);
  size_t matched = 0;
  if (line.substr(0, kFinalHeader.size()) == kFinalHeader) {
    header = Header::kFinal;
    matched = kFinalHeader.size();
  } else if (line.substr(0, kDraftHeader.size()) == kDraftHeader) {
    header = Header::kDraft;
    matched = kDraftHeader.size();
  } else {
    header = Header::kIllegal;
    status = Status::kIllegalHeader;
    return status;
  }
  if (marked) emit(kByteOrderMark.data(), kByteOrderMark.size());
  emit(kFinalHeader.data(), kFinalHeader.size());
  return emit(line.data() + matched, line.size() - matched);
}

Status Converter::State::feed(const char* bytes, size_t size) {
  if (status != Status::kOk || !inHeaderLine) return feedBody(bytes, size);
  if (header == Header::kPending) {
    // A byte-order mark, where one may stand first, is passed over for the
    // header's test and kept in front of it. A text that begins with part
    // of one has no header: the bytes seen go to the test, which fails.
    while (lookForMark && size > 0) {
      if (*bytes != kByteOrderMark[markFill]) {
        lookForMark = false;
        std::memcpy(headerBytes, kByteOrderMark.data(), markFill);
        headerFill = markFill;
        break;
      }
      ++bytes;
      --size;
      if (++markFill == kByteOrderMark.size()) {
        lookForMark = false;
        marked = true;
      }
    }
    while (size > 0 && headerFill < sizeof headerBytes && !isLineEnd(*bytes)) {
      headerBytes[headerFill++] = *bytes++;
      --size;
    }
    if (size == 0 && headerFill < sizeof headerBytes) return status;
    if (decideHeader() != Status::kOk) return status;
  }
  // The rest of the first line, whatever it holds, passes unchanged; the
  // line ends after a line feed or a carriage return, and a line feed that
  // follows the carriage return is a delimiter like any other.
  size_t length = 0;
  while (length < size && !isLineEnd(bytes[length])) ++length;
  if (length < size) {
    ++length;
    inHeaderLine = false;
  }
  if (emit(bytes, length) != Status::kOk) return status;
  return feedBody(bytes + length, size - length);
}

Status Converter::State::feedBody(const char* bytes, size_t size) {
  if (status != Status::kOk || size == 0) return status;
  // First the end of a word that the last piece cut.
  size_t wordEnd = 0;
  if (heldFill > 0 || inLongWord) {
    while (wordEnd < size && !isDelimiter(bytes[wordEnd])) ++wordEnd;
    if (inLongWord) {
      emit(bytes, wordEnd);
    } else if (heldFill + wordEnd > kLongestOldName) {
      // Too long for any name: it only moves the route window on.
      emit(heldWord, heldFill);
      emit(bytes, wordEnd);
      heldFill = 0;
      inLongWord = true;
      passWord(&rules);
    } else {
      std::memcpy(heldWord + heldFill, bytes, wordEnd);
      heldFill += wordEnd;
    }
    if (wordEnd == size || status != Status::kOk) return status;
    inLongWord = false;
    if (heldFill > 0 && endHeldWord() != Status::kOk) return status;
  }
  // Then the whole words; the last word may go on in the next piece.
  size_t last = size;
  while (last > wordEnd && !isDelimiter(bytes[last - 1])) --last;
  if (!convertWords(&rules, std::string_view(bytes + wordEnd, last - wordEnd),
                    Output{write, sink})) {
    status = Status::kWriteFailed;
    return status;
  }
  const size_t tail = size - last;
  if (tail > kLongestOldName) {
    inLongWord = true;
    passWord(&rules);
    return emit(bytes + last, tail);
  }
  std::memcpy(heldWord, bytes + last, tail);
  heldFill = tail;
  return status;
}

Status Converter::State::endHeldWord() {
  const std::string_view renamed = renameWord(&rules, std::string_view(heldWord, heldFill));
  heldFill = 0;
  return emit(renamed.data(), renamed.size());
}

Status Converter::State::finish() {
  if (status == Status::kOk && header == Header::kPending) decideHeader();
  if (status == Status::kOk && heldFill > 0) endHeldWord();
  inLongWord = false;
  return status;
}

namespace {
bool appendToString(void* output, const char* bytes, size_t size) {
  static_cast<std::string*>(output)->append(bytes, size);
  return true;
}
}  // namespace

Converter::Converter(WriteFunction write, void* sink, Start start)
    : state_(std::make_unique<State>(write, sink, start)) {}

Converter::Converter(std::string* output, Start start) : Converter(appendToString, output, start) {}

Converter::Converter(Converter&& other) noexcept = default;
Converter& Converter::operator=(Converter&& other) noexcept = default;
Converter::~Converter() = default;

Status Converter::feed(const char* bytes, size_t size) {
  return state_->finished ? Status::kFinished : state_->feed(bytes, size);
}

Status Converter::finish() {
  if (state_->finished) return Status::kFinished;
  state_->finished = true;
  return state_->finish();
}

Header Converter::header() const { return state_->header; }

Report Converter::report() const { return reportOf(state_->rules); }

Result convert(std::string_view text) {
  Result result;
  Converter converter(&result.output);
  // The header and the output tell the outcome: a string takes every byte.
  (void)converter.feed(text);
  (void)converter.finish();
  result.header = converter.header();
  result.report = converter.report();
  return result;
}

}  // namespace vrml_finalize
