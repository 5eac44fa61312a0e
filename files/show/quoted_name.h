// Names on the `---` and `+++` lines of --diff, where a line feed or a
// control byte in a name could pass for a line of our own: quoted as GNU
// diff quotes them, which GNU patch reads.
#pragma once

#include <string>
#include <string_view>

// `name` as it is when it has no space, no double quote, no backslash and
// no byte below 0x20 or from 0x80 up; else within double quotes, with
// \a \b \t \n \v \f \r \" \\ for those bytes, three octal digits (\033,
// \303) for the other bytes below 0x20 or from 0x80 up, and spaces as they
// are.
std::string quotedName(std::string_view name);

// `byte` as C writes it in a string: \a \b \t \n \v \f \r \" \\, or a
// backslash and three octal digits.
std::string escapedByte(unsigned char byte);
