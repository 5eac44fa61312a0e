/*
 * Looks through a name once for a byte that calls for quotes, and only if there is one goes
 * through it again, writing each byte as itself or as an escape.
 */
#include "files/show/quoted_name.h"

namespace {

// The letter escape for `byte`, or null when it has none.
const char* escapeFor(unsigned char byte) {
  switch (byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return nullptr;
  }
}

// 0x7f is in neither range, so it is copied as it is and is no reason to quote.
bool needsOctal(unsigned char byte) { return byte < 0x20 || byte >= 0x80; }

}  // namespace

std::string escapedByte(unsigned char byte) {
  if (const char* escape = escapeFor(byte)) return escape;
  // Two, three and three bits from the top: 0x1b gives 0, 3 and 3, so \033. No zero byte ends the
  // array, hence the explicit size below.
  const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                        static_cast<char>('0' + ((byte >> 3) & 7)),
                        static_cast<char>('0' + (byte & 7))};
  return std::string(octal, sizeof octal);
}

std::string quotedName(std::string_view name) {
  bool quote = false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || escapeFor(byte) != nullptr || needsOctal(byte)) quote = true;
  }
  if (!quote) return std::string(name);
  std::string quoted = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (escapeFor(byte) != nullptr || needsOctal(byte)) {
      quoted += escapedByte(byte);
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}
