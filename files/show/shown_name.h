// Names as lists and messages show them, as ls does: as they are when every
// character is printable in the user's locale (UTF-8 as UTF-8), otherwise
// quoted and escaped as coreutils' shell-escape style does
// ('a'$'\n''b.wrl'), so that a name never moves the terminal's cursor or
// hides what follows it. On Windows, with the system's one separator.
#pragma once

#include <string>
#include <string_view>

// `text` as it is when it holds only printable characters, else quoted the
// shell-escape way; `utf8`: the locale's characters are UTF-8, so that
// printable UTF-8 is shown as it is (otherwise every byte from 0x80 up is
// escaped, as ls does in the C locale).
std::string shownText(std::string_view text, bool utf8);

// The same in the process's locale (platform::localeIsUtf8).
std::string shownText(std::string_view text);

// A path: shownText with the system's separator.
std::string shownName(std::string_view name);

// One entry of --check's list: the name as shown and a line feed, or, when
// `nullSeparated`, the name as it is and a zero byte.
std::string checkListEntry(std::string_view name, bool nullSeparated);
