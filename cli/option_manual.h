// The manual's OPTIONS, each option's long help for its row of the table
// (command_line.cpp): the text of its .TP paragraph after the tag, in roff;
// the tag is made from the row's names.
// ManualTest.OptionsAreTheTablesWhole compares the manual's section with
// what the table makes of these, whole.
#pragma once

#include <string_view>

namespace option_manual {

// What the section says before the options.
constexpr std::string_view kIntro = R"roff(Options may stand before or after the paths;
.B \-\-
ends them, and every argument after it is a path.
Short options may be grouped
.RB ( \-vij4 ),
and a long option may be shortened to any prefix that names only it.
)roff";

// The raw string opens right at the text and closes after a line feed, so the text adds no blank
// line in front and whatever roff request follows it starts on a line of its own. Keep both ends
// that way in each of these texts.
constexpr std::string_view kInPlace = R"roff(Convert each draft world found in place.
)roff";

// .BR sets its arguments in bold and roman by turns and joins them without spaces. The quotes
// therefore keep the section title one bold argument; without them it would print as
// "Aconvertedcopy" in mixed fonts. The closing ")." is the roman argument, set tight against the
// title.
constexpr std::string_view kOutputDir = R"roff(Make a converted copy of each
.I path
in the folder
.I out
(see
.BR "A converted copy" ).
)roff";

// The quoted " or " carries its own spaces, since .BR would otherwise run the two option names
// together. What is said here of -0 is said again in kNull, so a change to one belongs in both.
constexpr std::string_view kCheck = R"roff(Write the path of each draft world found on standard output, one a line;
write no file.
Only the first line of a plain file is read; a compressed draft world is
read to its end, so that one whose stream is damaged, which
.B \-\-in\-place
would fail on, is named as a failure and not listed.
Each path is shown as every message shows names (see DIAGNOSTICS): as it
is, or, when it holds a control character or bytes the locale cannot print,
quoted the shell-escape way of
.BR ls (1),
so that no name can pass for two lines.
With
.BR \-q ,
nothing is listed: the exit status answers.
With
.BR \-0 " or " \-\-null ,
each path is written as it is and ended by a zero byte instead, for
.BR "xargs \-0" .
)roff";

constexpr std::string_view kDiff = R"roff(Write a unified diff of what
.B \-\-in\-place
would change to standard output, three lines of context; write no file.
As
.B "diff \-u"
does, both sides are labelled with the file's path, a tab and the file's
modification time in local time
.RI ( "2026\-12\-17 10:20:30.123456789 +0000" ).
A path with a space, a double quote, a backslash, a control character or a
byte from 0x80 up is written there as
.BR diff (1)
writes it: in double quotes, with
.BR \(rsn ,
.BR \(rst ,
.BR \(rs" ,
.B \(rs\(rs
and the like, and three octal digits
.RB ( \(rs033 ,
.BR \(rs303 )
for other such bytes, which
.B patch
reads, so that no name can pass for two lines.
Without a
.IR path ,
standard input is compared with its conversion.
.B "patch \-p0"
run in the same folder applies it to plain files, whatever their names,
without a question and without leaving
.I .rej
or
.I .orig
files; so does
.B "git apply \-p0"
.RB ( "git apply"
alone takes the first folder off every name).
A folder named by an absolute path gives absolute names, which
.B "patch \-p0"
refuses as unsafe: apply such a diff with
.B "patch \-d / \-p1"
(from the root, the leading slash taken off), or run
.B \-\-diff
from the folder's parent with a relative name.
Where
.B patch
cannot apply a file's diff, it is shown with every line after
.RB \(lq "# " \(rq,
which
.B patch
passes over, after a line
.RB \(lq "# Not for patch: \fIpath\fP: \fIreason\fP; convert it with vrml\-finalize \-\-in\-place" \(rq:
for a compressed world (the diff is of its text), for a world whose lines
end in a carriage return alone (shown one a line, as the conversion sees
them; patch sees only line feeds), and where a line longer than 65536 bytes
is shown cut, after its first 65536 bytes and a line
.RB \(lq "\(rs Line cut: \fIn\fP more bytes of it not shown" \(rq.
Given only such diffs,
.B patch
says that it found only garbage.
A change of many lines is shown in parts, each with its old lines before
its new ones, which
.B patch
reads the same.
The diff takes time in proportion to the file and memory that does not
grow with it: a diff too long for memory waits its turn in a file in the
temporary folder
.RB ( TMPDIR ,
else
.IR /tmp ).
A file's diff longer than 16 MiB, such as that of a small compressed world
that inflates to gigabytes, is cut: it ends with the hunk under way (a few
lines past 16 MiB, counted without the
.RB \(lq "# " \(rq
put in front of each line) and a line
.RB \(lq "\(rs Diff cut: the changes from line \fIn\fP on are not shown" \(rq,
and is shown after
.RB \(lq "# " \(rq
as above, the reason being
.RB \(lq "its diff is longer than 16 MiB: the changes from line \fIn\fP on are not shown" \(rq;
the rest of the file is still read, and the run goes on as after any other
diff (status 1).
)roff";

// By these figures 4 processors give 8 jobs, and 20 jobs want some 100 open files. The refusal
// under 16 open files is quoted word for word, with N for the limit found, so a new wording of
// that message has to be carried over here.
constexpr std::string_view kJobs = R"roff(Work on
.I n
files at once, from 1 to 1024; the default is twice the number of
processors, since files wait on the disk as well as on a processor
(on Linux, those the run may use, as
.BR nproc (1)
counts them, where
.BR taskset (1)
or a container allows fewer than the machine has).
Never more than the open-file limit
.RB ( "ulimit \-n" )
leaves room for, some five files a job; where the system runs short of
open files all the same, a file waits for one rather than failing.
Under 16 open files a run over many files cannot hold one file and the
folders it is in at once; it says so
.RI ( "only N open files allowed (ulimit \-n); a run over many files needs 16; nothing done" )
and ends with status 2, having done nothing.
Only with
.BR \-\-in\-place ,
.BR \-o ,
.B \-\-check
or
.BR \-\-diff .
)roff";

// The split follows what each form does to its source: the first three leave the bundle alone and
// read its members, while --in-place has to write the bundle itself, which is promised here for a
// zip or a tar only.
constexpr std::string_view kBundles = R"roff(Take the bundles found in the folders searched as those named are (see
Bundles): with
.BR \-o ,
.B \-\-check
or
.BR \-\-diff ,
as folders of their members; with
.BR \-\-in\-place ,
a zip or a tar is rewritten.
)roff";

// The colon is the second argument of .BR, so it prints in roman, tight against the bold option.
// On a line of its own it would be set off by a space, as roff joins filled lines with one.
constexpr std::string_view kKeepDate = R"roff(With
.B \-\-in\-place
or
.BR \-o :
give each converted file the access and modification times it had, as
.B "dos2unix \-k"
does; without it a converted file is dated by the conversion.
)roff";

// A path can hold a line feed but not a zero byte, so a name such as "a", line feed, "b" still
// reaches xargs as one path. That is why no quoting is needed in this form.
constexpr std::string_view kNull = R"roff(With
.BR \-\-check :
write each path as it is, unquoted, and end it with a zero byte instead
of a line feed, for
.BR "xargs \-0" .
)roff";

// That -q and -v exclude each other is said only here, not in kVerbose, so a change to that rule
// is made in this text.
constexpr std::string_view kQuiet = R"roff(With
.BR \-\-in\-place ,
.BR \-o ,
.B \-\-check
or
.BR \-\-diff :
write only failures on standard error: no progress line and no summary;
with
.BR \-\-check ,
no list either, so that a run where no file fails writes nothing and the
exit status alone answers.
Not with
.BR \-v .
)roff";

// In the one-text form the report is written once the text has been read to its end, before the
// output is delivered. It can therefore appear in a run that then fails to write its output.
constexpr std::string_view kVerbose = R"roff(Report on standard error how many times each rule renamed a word, summed
over all files; with
.B \-\-in\-place
or
.BR \-o ,
name each file converted too; with
.B \-\-in\-place
or
.BR \-\-diff ,
each file left or skipped, and why, and with
.BR \-o ,
each one skipped, and why (see DIAGNOSTICS; what
.B \-o
does not convert it copies).
Not with
.BR \-\-check .
)roff";

// runProgram answers this mode before it opens an input or an output, so paths given beside it are
// not touched.
constexpr std::string_view kHelp = R"roff(Show the forms and options on standard output, and exit.
)roff";

// Answered as early as the help, and by a function that is not given the program's name: what it
// shows does not depend on how the program was called.
constexpr std::string_view kVersion = R"roff(Show the name and version on standard output, and exit.
)roff";

}  // namespace option_manual
