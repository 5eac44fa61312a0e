// Names as messages show them: as they are when every byte is printable
// UTF-8, otherwise quoted and escaped as coreutils' shell-escape style
// does ('a'$'\n''b.wrl'), so that a name never moves the terminal's cursor
// or hides what follows it. On Windows, with one kind of separator.
#pragma once

#include <string>
#include <string_view>

std::string shownName(std::string_view name);
