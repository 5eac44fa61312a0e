// One conversion: the header line, then every word through the rename rules.
// Outside the route window only "ROUTE" and the old field names can change
// anything, so the text is searched for them and the stretches between are
// copied whole; inside the window every word is taken one by one.
#include <cstring>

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

// Passes the word at [start, end) of `text` to the rules; when it is renamed,
// writes the text from *copied up to the word and the replacement, and moves
// *copied past the word.
bool renameAt(RenameState* rules, std::string_view text, size_t start, size_t end,
              size_t* copied, const Output& out) {
  const std::string_view word = text.substr(start, end - start);
  const std::string_view renamed = renameWord(rules, word);
  if (renamed.data() == word.data()) return true;
  const size_t before = *copied;
  *copied = end;
  return out.put(text.data() + before, start - before) && out.put(renamed.data(), renamed.size());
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
    int name = 0;
    const size_t start = findName(text, position, &name);
    if (start == text.size()) break;
    const size_t end = start + searchedName(name).size();
    if (!renameAt(rules, text, start, end, &copied, out)) return false;
    position = end;
  }
  return out.put(text.data() + copied, text.size() - copied);
}

bool isLineEnd(char byte) { return byte == '\n' || byte == '\r'; }

}  // namespace

Converter::Converter(WriteFunction write, void* sink) : write_(write), sink_(sink) {}

Status Converter::emit(const char* bytes, size_t size) {
  if (status_ == Status::kOk && !Output{write_, sink_}.put(bytes, size)) {
    status_ = Status::kWriteFailed;
  }
  return status_;
}

Status Converter::decideHeader() {
  const std::string_view line(headerBytes_, headerFill_);
  size_t matched = 0;
  if (line.substr(0, kFinalHeader.size()) == kFinalHeader) {
    header_ = Header::kFinal;
    matched = kFinalHeader.size();
  } else if (line.substr(0, kDraftHeader.size()) == kDraftHeader) {
    header_ = Header::kDraft;
    matched = kDraftHeader.size();
  } else {
    header_ = Header::kIllegal;
    status_ = Status::kIllegalHeader;
    return status_;
  }
  emit(kFinalHeader.data(), kFinalHeader.size());
  return emit(line.data() + matched, line.size() - matched);
}

Status Converter::feed(const char* bytes, size_t size) {
  if (status_ != Status::kOk || !inHeaderLine_) return feedBody(bytes, size);
  if (header_ == Header::kPending) {
    static_assert(sizeof headerBytes_ == kDraftHeader.size());
    while (size > 0 && headerFill_ < sizeof headerBytes_ && !isLineEnd(*bytes)) {
      headerBytes_[headerFill_++] = *bytes++;
      --size;
    }
    if (size == 0 && headerFill_ < sizeof headerBytes_) return status_;
    if (decideHeader() != Status::kOk) return status_;
  }
  // The rest of the first line, whatever it holds, passes unchanged; the
  // line ends after a line feed or a carriage return, and a line feed that
  // follows the carriage return is a delimiter like any other.
  size_t length = 0;
  while (length < size && !isLineEnd(bytes[length])) ++length;
  if (length < size) {
    ++length;
    inHeaderLine_ = false;
  }
  if (emit(bytes, length) != Status::kOk) return status_;
  return feedBody(bytes + length, size - length);
}

Status Converter::feedBody(const char* bytes, size_t size) {
  if (status_ != Status::kOk || size == 0) return status_;
  // First the end of a word that the last piece cut.
  size_t wordEnd = 0;
  if (heldFill_ > 0 || inLongWord_) {
    while (wordEnd < size && !isDelimiter(bytes[wordEnd])) ++wordEnd;
    if (inLongWord_) {
      emit(bytes, wordEnd);
    } else if (heldFill_ + wordEnd > kLongestOldName) {
      // Too long for any name: it only moves the route window on.
      emit(heldWord_, heldFill_);
      emit(bytes, wordEnd);
      heldFill_ = 0;
      inLongWord_ = true;
      passWord(&rules_);
    } else {
      std::memcpy(heldWord_ + heldFill_, bytes, wordEnd);
      heldFill_ += wordEnd;
    }
    if (wordEnd == size || status_ != Status::kOk) return status_;
    inLongWord_ = false;
    if (heldFill_ > 0 && endHeldWord() != Status::kOk) return status_;
  }
  // Then the whole words; the last word may go on in the next piece.
  size_t last = size;
  while (last > wordEnd && !isDelimiter(bytes[last - 1])) --last;
  if (!convertWords(&rules_, std::string_view(bytes + wordEnd, last - wordEnd),
                    Output{write_, sink_})) {
    status_ = Status::kWriteFailed;
    return status_;
  }
  const size_t tail = size - last;
  if (tail > kLongestOldName) {
    inLongWord_ = true;
    passWord(&rules_);
    return emit(bytes + last, tail);
  }
  static_assert(sizeof heldWord_ >= kLongestOldName);
  std::memcpy(heldWord_, bytes + last, tail);
  heldFill_ = tail;
  return status_;
}

Status Converter::endHeldWord() {
  const std::string_view renamed = renameWord(&rules_, std::string_view(heldWord_, heldFill_));
  heldFill_ = 0;
  return emit(renamed.data(), renamed.size());
}

Status Converter::finish() {
  if (status_ == Status::kOk && header_ == Header::kPending) decideHeader();
  if (status_ == Status::kOk && heldFill_ > 0) endHeldWord();
  inLongWord_ = false;
  return status_;
}

std::vector<Replacement> Converter::replacements() const { return firedRules(rules_); }

std::string Converter::report() const { return reportReplacements(rules_); }

Result convert(std::string_view text) {
  Result result;
  const WriteFunction append = [](void* sink, const char* bytes, size_t size) {
    static_cast<std::string*>(sink)->append(bytes, size);
    return true;
  };
  Converter converter(append, &result.output);
  converter.feed(text);
  converter.finish();
  result.header = converter.header();
  result.report = converter.report();
  return result;
}

}  // namespace vrml_finalize
