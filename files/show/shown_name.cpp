#include "files/show/shown_name.h"

#include "files/show/quoted_name.h"
#include "platform/platform.h"

namespace {

// The length of the printable character at the start of `rest`, or 0 when
// its first byte is a control character, or from 0x80 up and either `utf8`
// is false or it starts no well-formed UTF-8.
size_t printableLength(std::string_view rest, bool utf8) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(rest[at]); };
  const unsigned char first = byte(0);
  if (first < 0x20 || first == 0x7f) return 0;
  if (first < 0x80) return 1;
  if (!utf8) return 0;
  size_t length = 0;
  unsigned long code = 0;
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
    code = first & 0x1fu;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    code = first & 0x0fu;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    code = first & 0x07u;
  } else {
    return 0;
  }
  if (rest.size() < length) return 0;
  for (size_t at = 1; at < length; ++at) {
    if ((byte(at) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(at) & 0x3fu);
  }
  // Overlong forms, surrogates, beyond Unicode, and the C1 controls.
  static constexpr unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff ||
      (code >= 0x80 && code <= 0x9f)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string shownText(std::string_view name, bool utf8) {
  bool clean = true;
  for (size_t at = 0; at < name.size() && clean;) {
    const size_t length = printableLength(name.substr(at), utf8);
    clean = length > 0;
    at += length;
  }
  if (clean) return std::string(name);
  // Printable runs in single quotes, a quote as '\'', the rest in $'...'.
  std::string shown;
  bool inQuotes = false, inEscapes = false;
  for (size_t at = 0; at < name.size();) {
    const size_t length = printableLength(name.substr(at), utf8);
    if (length > 0) {
      if (inEscapes) shown += '\'';
      inEscapes = false;
      if (name[at] == '\'') {
        if (inQuotes) shown += '\'';
        shown += "\\'";
        inQuotes = false;
      } else {
        if (!inQuotes) shown += '\'';
        inQuotes = true;
        shown.append(name.substr(at, length));
      }
      at += length;
      continue;
    }
    if (inQuotes) shown += '\'';
    inQuotes = false;
    if (!inEscapes) shown += "$'";
    inEscapes = true;
    shown += escapedByte(static_cast<unsigned char>(name[at]));
    ++at;
  }
  if (inQuotes || inEscapes) shown += '\'';
  return shown;
}

std::string shownText(std::string_view text) { return shownText(text, platform::localeIsUtf8()); }

std::string shownName(std::string_view name) {
  std::string plain(name);
  const char separator = platform::pathSeparator();
  for (char& byte : plain) {
    if (byte == '/') byte = separator;
  }
  return shownText(plain);
}

std::string checkListEntry(std::string_view name, bool nullSeparated) {
  if (nullSeparated) return std::string(name) + '\0';
  return shownName(name) + '\n';
}
