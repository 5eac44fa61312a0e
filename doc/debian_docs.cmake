# Writes the two files a Debian package keeps in /usr/share/doc/NAME, from the
# project's own LICENSE and CHANGELOG.md:
#   OUT/copyright  the licence in Debian's machine-readable copyright format;
#   OUT/changelog  CHANGELOG.md in the Debian changelog format, which lintian
#                  parses (gzip it to changelog.gz).
# cmake -DNAME=... -DVERSION=... -DMAINTAINER=... -DLICENSE=... -DCHANGELOG=...
#       -DOUT=... -P debian_docs.cmake

# copyright: "Copyright (c) WHO" becomes the Copyright field; the text from
# "Permission" on, the licence paragraph (blank lines as " .").
file(READ "${LICENSE}" licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX MATCH "Permission .*[^\n]" terms "${licence}")
if(holder STREQUAL "" OR terms STREQUAL "")
  message(FATAL_ERROR "${LICENSE}: no \"Copyright (c)\" line or no licence text")
endif()
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE "${OUT}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${NAME}

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")

# changelog: each "## VERSION - YYYY-MM-DD" starts an entry, "- " starts an
# item, other lines continue the one before; the rest of the file is ignored.
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
file(READ "${CHANGELOG}" text)
set(out "")
set(trailer "")   # the closing line of the entry being written
set(items FALSE)  # the entry has a line
set(blank FALSE)  # a blank line is due before the next one
while(NOT text STREQUAL "")
  string(FIND "${text}" "\n" end)
  if(end EQUAL -1)
    set(line "${text}")
    set(text "")
  else()
    string(SUBSTRING "${text}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" ${end} -1 text)
  endif()
  if(line MATCHES "^## ([^ ]+) - 0*([0-9]+)-0*([0-9]+)-0*([0-9]+)$")
    set(version "${CMAKE_MATCH_1}")
    set(year ${CMAKE_MATCH_2})
    set(month ${CMAKE_MATCH_3})
    set(day ${CMAKE_MATCH_4})
    if(out STREQUAL "" AND NOT version STREQUAL VERSION)
      message(FATAL_ERROR "${CHANGELOG}: the newest section is ${version}, the project ${VERSION}")
    endif()
    # The day of the week (Sakamoto's method).
    math(EXPR index "${month} - 1")
    list(GET months ${index} month_name)
    list(GET month_offsets ${index} offset)
    set(y ${year})
    if(month LESS 3)
      math(EXPR y "${y} - 1")
    endif()
    math(EXPR index "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
    list(GET weekdays ${index} weekday)
    if(day LESS 10)
      set(day "0${day}")
    endif()
    string(APPEND out "${trailer}${NAME} (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000\n\n")
    set(items FALSE)
    set(blank FALSE)
  elseif(trailer STREQUAL "" OR line MATCHES "^#")
    # The title and the words before the first section, or another heading.
  elseif(line STREQUAL "")
    set(blank ${items})
  else()
    set(items TRUE)
    if(blank)
      string(APPEND out "\n")
      set(blank FALSE)
    endif()
    if(line MATCHES "^- (.*)")
      string(APPEND out "  * ${CMAKE_MATCH_1}\n")
    else()
      string(STRIP "${line}" line)
      string(APPEND out "    ${line}\n")
    endif()
  endif()
endwhile()
if(trailer STREQUAL "")
  message(FATAL_ERROR "${CHANGELOG}: no section \"## VERSION - YYYY-MM-DD\"")
endif()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
file(WRITE "${OUT}/changelog" "${out}${trailer}")
