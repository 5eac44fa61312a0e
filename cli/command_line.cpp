#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/option_manual.h"
#include "files/show/shown_name.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

// The forms an option goes with, one bit for each Mode from kOneText to kDiff.
constexpr unsigned formBit(Mode mode) { return 1u << static_cast<unsigned>(mode); }
constexpr unsigned kManyFileForms =
    formBit(Mode::kInPlace) | formBit(Mode::kCopy) | formBit(Mode::kCheck) | formBit(Mode::kDiff);
constexpr unsigned kEveryForm = formBit(Mode::kOneText) | kManyFileForms;

// What an option does as it is read.
enum class Sets {
  kForm,     // picks the form `form`
  kFlag,     // sets `flag`
  kJobs,     // -j: the number of files at once, checked once all are read
  kHelp,
  kVersion,
};

// One option: what it sets, which forms it goes with, how the usage lines
// show it and its help.
struct Option {
  char letter;  // the short form; 0 where there is none
  std::string_view name;
  const char* value;  // the value's name in the help ("N"); null: it takes none
  Sets sets;
  Mode form;                           // kForm: the form it picks
  bool ManyFilesOptions::*flag;        // kFlag: what it sets
  unsigned goesWith;                   // the forms it goes with
  // The usage lines: its part, as it is written there, and its place among
  // the others (0: not shown); a kForm row's part stands for its form in
  // messages too, and `operands` end its form's line.
  std::string_view synopsis;
  int place;
  char excludes;         // the letter of an option it excludes, shown as an alternative to it
  const char* operands;  // kForm: the paths its form takes
  std::string_view help;  // lines joined by '\n'
  std::string_view manual;  // its entry in the manual's OPTIONS after the tag, in roff
};

// The places of the usage lines' parts, in order.
// -j N stands after --in-place and -o, before --check and --diff.
enum Place { kNotShown, kVerbose, kQuiet, kFlagPlace, kFormPlace, kJobsPlace, kLateFormPlace, kPlaces };

constexpr Option formOption(char letter, std::string_view name, const char* value, Mode form,
                            std::string_view synopsis, int place, const char* operands,
                            std::string_view help, std::string_view manual) {
  return {letter, name, value, Sets::kForm, form, nullptr, kEveryForm, synopsis,
          place, 0, operands, help, manual};
}

constexpr Option flagOption(char letter, std::string_view name, bool ManyFilesOptions::*flag,
                            unsigned goesWith, std::string_view synopsis, int place,
                            char excludes, std::string_view help, std::string_view manual) {
  return {letter, name, nullptr, Sets::kFlag, Mode::kOneText, flag, goesWith, synopsis,
          place, excludes, nullptr, help, manual};
}

constexpr Option otherOption(char letter, std::string_view name, const char* value, Sets sets,
                             unsigned goesWith, std::string_view synopsis, int place,
                             std::string_view help, std::string_view manual) {
  return {letter, name, value, sets, Mode::kOneText, nullptr, goesWith, synopsis,
          place, 0, nullptr, help, manual};
}

constexpr Option kOptions[] = {
    formOption('i', "in-place", nullptr, Mode::kInPlace, "--in-place", kFormPlace, "PATH...",
               "convert each file where it is, replacing it whole",
               option_manual::kInPlace),
    formOption('o', "output-dir", "OUT", Mode::kCopy, "-o OUT", kFormPlace, "PATH...",
               "make a converted copy of the paths in the folder OUT:\n"
               "every file found, draft worlds converted, anything else\n"
               "copied as it is; the paths never change",
               option_manual::kOutputDir),
    formOption(0, "check", nullptr, Mode::kCheck, "--check", kLateFormPlace, "PATH...",
               "list the files that still need converting (and name those\n"
               "--in-place would fail on)",
               option_manual::kCheck),
    formOption(0, "diff", nullptr, Mode::kDiff, "--diff", kLateFormPlace, "[PATH...]",
               "show what --in-place would change as a unified diff\n"
               "(standard input without a path); what patch cannot apply\n"
               "(compressed worlds) is shown after '# ', which patch passes over",
               option_manual::kDiff),
    otherOption('j', "jobs", "N", Sets::kJobs, kManyFileForms, "-j N", kJobsPlace,
                "work on N files at once (default: two per processor, as\n"
                "files wait on the disk too; never more than the open-file\n"
                "limit leaves room for)",
               option_manual::kJobs),
    flagOption('k', "keep-date", &ManyFilesOptions::keepDate,
               formBit(Mode::kInPlace) | formBit(Mode::kCopy), "-k", kFlagPlace, 0,
               "with --in-place or -o, give each converted file the\n"
               "modification time it had",
               option_manual::kKeepDate),
    flagOption('b', "bundles", &ManyFilesOptions::bundles, kManyFileForms, "-b", kFlagPlace, 0,
               "take the bundles found in folders (zip, tar, 7z, ISO\n"
               "images) as those named are: their members looked at and\n"
               "copied, or with --in-place a zip or a tar rewritten",
               option_manual::kBundles),
    flagOption('0', "null", &ManyFilesOptions::nullSeparated, formBit(Mode::kCheck), "-0",
               kFlagPlace, 0,
               "with --check, end each name with a zero byte, not a line\n"
               "feed (for xargs -0)",
               option_manual::kNull),
    flagOption('q', "quiet", &ManyFilesOptions::quiet, kManyFileForms, "-q", kQuiet, 'v',
               "with --in-place, -o, --check or --diff, print only\n"
               "failures: no progress line, no summary, no --check list",
               option_manual::kQuiet),
    flagOption('v', "verbose", &ManyFilesOptions::verbose, kEveryForm & ~formBit(Mode::kCheck),
               "-v", kVerbose, 0,
               "report how often each name was renamed, and with\n"
               "--in-place or -o, each file converted; with --in-place\n"
               "or --diff, each file left or skipped, and why",
               option_manual::kVerbose),
    otherOption('h', "help", nullptr, Sets::kHelp, kEveryForm, "", kNotShown,
                "show this help and exit",
               option_manual::kHelp),
    otherOption(0, "version", nullptr, Sets::kVersion, kEveryForm, "", kNotShown,
                "show the version and exit",
               option_manual::kVersion),
};

// The one-text form has no option of its own: its paths end its line.
constexpr const char* kOneTextOperands = "[INFILE [OUTFILE]]";

constexpr size_t kHelpColumn = 19;

// What the options said, before the forms are checked against each other.
struct Seen {
  bool help = false, version = false;
  const Option* form = nullptr;  // the first form given
  bool formClash = false;        // a second, different one was given too
  const Option* jobs = nullptr;  // -j, once given
  const char* jobsText = nullptr;
  const char* outputDir = nullptr;  // -o's folder
  std::vector<const Option*> given;  // the options given, each once, in table order
};

const Option* findShortOption(char letter) {
  for (const Option& option : kOptions) {
    if (option.letter != 0 && option.letter == letter) return &option;
  }
  return nullptr;
}

const Option* findLetter(char letter) { return letter == 0 ? nullptr : findShortOption(letter); }

// Finds a long option by its name or by a prefix of only one name, as
// GNU programs do; null with `problem` set otherwise.
const Option* findLongOption(std::string_view name, std::string* problem) {
  const Option* found = nullptr;
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
    if (option.name.substr(0, name.size()) != name) continue;
    if (found != nullptr) {
      *problem = "ambiguous option " + shownText("--" + std::string(name));
      return nullptr;
    }
    found = &option;
  }
  if (found == nullptr) *problem = "unknown option " + shownText("--" + std::string(name));
  return found;
}

void take(const Option& option, const char* value, Seen* seen, CommandLine* line) {
  switch (option.sets) {
    case Sets::kHelp:
      seen->help = true;
      return;
    case Sets::kVersion:
      seen->version = true;
      return;
    case Sets::kFlag:
      line->options.*option.flag = true;
      break;
    case Sets::kJobs:
      seen->jobs = &option;
      seen->jobsText = value;
      break;
    case Sets::kForm:
      if (option.form == Mode::kCopy) seen->outputDir = value;
      if (seen->form == nullptr) seen->form = &option;
      if (seen->form != &option) seen->formClash = true;
      return;
  }
  if (std::find(seen->given.begin(), seen->given.end(), &option) == seen->given.end()) {
    seen->given.push_back(&option);
  }
}

// How an option or a form is named in messages: the first word of its part
// of the usage lines ("-j", "-o", "--check").
std::string shownAs(const Option& option) {
  return std::string(option.synopsis.substr(0, option.synopsis.find(' ')));
}

// The forms in `forms`, as messages name them: "A, B or C".
std::string formList(unsigned forms, const char* lastJoin) {
  std::vector<std::string> names;
  for (const Option& option : kOptions) {
    if (option.sets == Sets::kForm && (forms & formBit(option.form)) != 0) {
      names.push_back(shownAs(option));
    }
  }
  std::string text;
  for (size_t index = 0; index < names.size(); ++index) {
    if (index > 0) text += index + 1 == names.size() ? lastJoin : ", ";
    text += names[index];
  }
  return text;
}

int formCount(unsigned forms) {
  int count = 0;
  for (; forms != 0; forms &= forms - 1) ++count;
  return count;
}

// What is wrong with the options given for the form `form`, or "": first
// an option of the many-file forms given without one of them (those that
// go with every many-file form first), then two that exclude each other,
// then an option of the one-text form given with a form it does not fit.
std::string misplacedOption(const Seen& seen, Mode form) {
  std::vector<const Option*> manyFileOnly;
  for (const Option* option : seen.given) {
    if ((option->goesWith & formBit(Mode::kOneText)) == 0) manyFileOnly.push_back(option);
  }
  std::stable_sort(manyFileOnly.begin(), manyFileOnly.end(), [](const Option* a, const Option* b) {
    return formCount(a->goesWith) > formCount(b->goesWith);
  });
  for (const Option* option : manyFileOnly) {
    if ((option->goesWith & formBit(form)) == 0) {
      return shownAs(*option) + " goes with " + formList(option->goesWith, " or ");
    }
  }
  for (const Option* option : seen.given) {
    const Option* other = findLetter(option->excludes);
    if (other != nullptr &&
        std::find(seen.given.begin(), seen.given.end(), other) != seen.given.end()) {
      return shownAs(*option) + " and " + shownAs(*other) + " exclude each other";
    }
  }
  for (const Option* option : seen.given) {
    if ((option->goesWith & formBit(form)) == 0) {
      return shownAs(*option) + " does not go with " +
             formList(kManyFileForms & ~option->goesWith, " or ");
    }
  }
  return "";
}

// A whole number from 1 to kMaxJobs, digits only; 0 when it is none.
int parseJobs(const char* text) {
  int jobs = 0;
  if (*text == '\0') return 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return 0;
    jobs = jobs * 10 + (*digit - '0');
    if (jobs > kMaxJobs) return 0;
  }
  return jobs;
}

// A many-file form: its task and its paths; `problem` where they do not fit.
void takeManyFilePaths(const Seen& seen, std::vector<const char*>* paths, CommandLine* line) {
  ManyFilesOptions& options = line->options;
  switch (line->mode) {
    case Mode::kInPlace:
      options.task = Task::kInPlace;
      if (paths->empty()) line->problem = "--in-place needs a path";
      for (const char* path : *paths) {
        if (std::strcmp(path, "-") == 0) line->problem = "standard input cannot be converted in place";
      }
      break;
    case Mode::kCopy:
      options.task = Task::kCopy;
      options.outputDir = seen.outputDir;
      if (paths->empty()) line->problem = "-o needs a path to copy";
      if (*seen.outputDir == '\0') line->problem = "-o needs a folder";
      for (const char* path : *paths) {
        if (std::strcmp(path, "-") == 0) line->problem = "standard input cannot be copied into a folder";
      }
      break;
    case Mode::kCheck:
      options.task = Task::kCheck;
      if (paths->empty()) line->problem = "--check needs a path";
      break;
    default:
      options.task = Task::kDiff;
      // With no path, the standard input, as `-` says.
      if (paths->empty()) paths->push_back("-");
      break;
  }
  options.paths = *paths;
}

// Sets the form and its paths from what was seen; `problem` when they clash.
void chooseForm(const Seen& seen, std::vector<const char*>* paths, CommandLine* line) {
  if (seen.help) {
    line->mode = Mode::kHelp;
    return;
  }
  if (seen.version) {
    line->mode = Mode::kVersion;
    return;
  }
  if (seen.formClash) {
    line->problem = formList(kManyFileForms, " and ") + " exclude each other";
    return;
  }
  ManyFilesOptions& options = line->options;
  if (seen.jobs != nullptr) {
    options.jobs = parseJobs(seen.jobsText);
    if (options.jobs == 0) {
      // In quotes, or quoted the shell-escape way where it holds control bytes.
      const std::string shown = shownText(seen.jobsText);
      line->problem = shownAs(*seen.jobs) + " wants a number of files from 1 to " +
                      std::to_string(kMaxJobs) + ", not " +
                      (shown == seen.jobsText ? "'" + shown + "'" : shown);
      return;
    }
  }
  const Mode form = seen.form == nullptr ? Mode::kOneText : seen.form->form;
  line->problem = misplacedOption(seen, form);
  if (!line->problem.empty()) return;
  line->mode = form;
  if (form != Mode::kOneText) {
    takeManyFilePaths(seen, paths, line);
    return;
  }
  if (paths->size() > 2) {
    line->problem = "at most two paths: an input and an output";
    return;
  }
  if (!paths->empty() && std::strcmp((*paths)[0], "-") != 0) line->inputPath = (*paths)[0];
  if (paths->size() == 2 && std::strcmp((*paths)[1], "-") != 0) line->outputPath = (*paths)[1];
}

// Whether any argument before `--` asks for a many-file form, however
// wrong the rest: its usage errors are told in its own way.
bool asksForManyFiles(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--") return false;
    if (argument.size() < 2 || argument[0] != '-') continue;
    if (argument[1] == '-') {
      std::string ignored;
      const Option* option = findLongOption(argument.substr(2, argument.find('=') - 2), &ignored);
      if (option != nullptr && option->sets == Sets::kForm) return true;
      continue;
    }
    for (const char letter : argument.substr(1)) {
      const Option* option = findShortOption(letter);
      if (option == nullptr) continue;
      if (option->sets == Sets::kForm) return true;
      if (option->value != nullptr) break;  // the rest is its value
    }
  }
  return false;
}

// Takes the long option argv[*index], and its value, the rest of it after
// '=' or the next argument (which *index then points to).
void readLongOption(int argc, char** argv, int* index, Seen* seen, CommandLine* line) {
  const char* argument = argv[*index];
  const std::string_view text = argument + 2;
  const size_t equals = text.find('=');
  const Option* option = findLongOption(text.substr(0, equals), &line->problem);
  if (option == nullptr) return;
  const char* value = nullptr;
  if (equals != std::string_view::npos) {
    if (option->value == nullptr) {
      line->problem = "--" + std::string(option->name) + " takes no value";
      return;
    }
    value = argument + 2 + equals + 1;
  } else if (option->value != nullptr) {
    if (*index + 1 == argc) {
      line->problem = "--" + std::string(option->name) + " needs a value";
      return;
    }
    value = argv[++*index];
  }
  take(*option, value, seen, line);
}

// Takes the cluster of short options argv[*index]; one that takes a value
// takes the rest of the cluster, or the next argument.
void readShortOptions(int argc, char** argv, int* index, Seen* seen, CommandLine* line) {
  for (const char* letter = argv[*index] + 1; *letter != '\0'; ++letter) {
    const Option* option = findShortOption(*letter);
    if (option == nullptr) {
      line->problem = "unknown option " + shownText(std::string("-") + *letter);
      return;
    }
    if (option->value == nullptr) {
      take(*option, nullptr, seen, line);
      continue;
    }
    if (letter[1] != '\0') {
      take(*option, letter + 1, seen, line);
    } else if (*index + 1 < argc) {
      take(*option, argv[++*index], seen, line);
    } else {
      line->problem = std::string("-") + *letter + " needs a value";
    }
    return;
  }
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine line;
  Seen seen;
  std::vector<const char*> paths;
  bool optionsEnded = false;
  for (int index = 1; index < argc && line.problem.empty(); ++index) {
    const char* argument = argv[index];
    if (optionsEnded || argument[0] != '-' || argument[1] == '\0') {
      paths.push_back(argument);
    } else if (std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
    } else if (argument[1] == '-') {
      readLongOption(argc, argv, &index, &seen, &line);
    } else {
      readShortOptions(argc, argv, &index, &seen, &line);
    }
  }
  if (line.problem.empty()) chooseForm(seen, &paths, &line);
  if (!line.problem.empty()) {
    line.mode = Mode::kUsage;
    line.manyFiles = asksForManyFiles(argc, argv);
    line.options.paths.clear();
    line.inputPath = line.outputPath = line.options.outputDir = nullptr;
    line.options.jobs = 0;
  }
  return line;
}

void printUsageLines(const char* programName) {
  std::fprintf(stderr, "usage: %s [-v] [infile] [outfile]\n", programName);
  std::fputs("\t-v : print out replacement info\n", stderr);
  std::fputs("\t(NOTE: infile may equal outfile)\n", stderr);
}

int printUsage(const char* programName, const CommandLine& line) {
  if (!line.manyFiles) printUsageLines(programName);
  std::fprintf(stderr, "%s: %s; try '%s --help'\n", programName, line.problem.c_str(),
               programName);
  return line.manyFiles ? kManyFilesError : kOneTextFailed;
}

namespace {

int endAfterStandardOutput() {
  // The text is all the run does: one that did not reach its reader failed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fputs("Cannot write standard output\n", stderr);
    return kOneTextFailed;
  }
  return 0;
}

// The options of the table, one or more lines each, the text in one column.
std::string optionHelp() {
  std::string text;
  for (const Option& option : kOptions) {
    std::string head = "  ";
    head += option.letter != 0 ? std::string("-") + option.letter + ", " : "    ";
    head += "--" + std::string(option.name);
    if (option.value != nullptr) head += std::string("=") + option.value;
    head.resize(head.size() + 2 > kHelpColumn ? head.size() + 2 : kHelpColumn, ' ');
    text += head;
    std::string_view rest = option.help;
    for (;;) {
      const size_t end = rest.find('\n');
      text += std::string(rest.substr(0, end)) + "\n";
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      text += std::string(kHelpColumn, ' ');
    }
  }
  return text;
}

// The parts of one form's line, in their places: the form's own, and the
// options that go with it, each given to `take` with whether it is the
// alternative of the one before (it excludes that one). `formOption` is
// null for the one-text form.
template <typename Take>
void forEachPart(const Option* formOption, const Take& take) {
  const Mode form = formOption == nullptr ? Mode::kOneText : formOption->form;
  const Option* previous = nullptr;
  for (int place = kNotShown + 1; place < kPlaces; ++place) {
    for (const Option& option : kOptions) {
      if (option.place != place) continue;
      if (option.sets == Sets::kForm ? &option != formOption
                                     : (option.goesWith & formBit(form)) == 0) {
        continue;
      }
      take(option, option.sets != Sets::kForm && previous != nullptr && option.excludes != 0 &&
                       previous->letter == option.excludes);
      previous = &option;
    }
  }
}

// One form's line of the usage: the program, the parts of the options that
// go with it (an alternative shown with the one before), then its paths.
std::string usageLine(const char* programName, const Option* formOption) {
  std::string line = programName;
  forEachPart(formOption, [&](const Option& option, bool alternative) {
    if (option.sets == Sets::kForm) {
      line += " " + std::string(option.synopsis);
    } else if (alternative) {
      line.pop_back();
      line += "|" + std::string(option.synopsis) + "]";
    } else {
      line += " [" + std::string(option.synopsis) + "]";
    }
  });
  return line + " " + (formOption == nullptr ? kOneTextOperands : formOption->operands) + "\n";
}

// `text` as roff writes it: each '-' as "\-".
std::string roffDashes(std::string_view text) {
  std::string roff;
  for (const char c : text) roff += c == '-' ? std::string("\\-") : std::string(1, c);
  return roff;
}

// A part of a usage line ("-o OUT") as the manual's SYNOPSIS writes it:
// the option bold, its value italic and in small letters.
std::string roffPart(std::string_view synopsis, std::string* value) {
  const size_t space = synopsis.find(' ');
  value->clear();
  if (space != std::string_view::npos) {
    for (const char c : synopsis.substr(space + 1)) {
      *value += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return roffDashes(synopsis.substr(0, space));
}

// One form's lines of the manual's SYNOPSIS, from the same parts.
std::string synopsisLines(const Option* formOption) {
  std::string lines = ".SY vrml-finalize\n";
  forEachPart(formOption, [&](const Option& option, bool alternative) {
    std::string value;
    const std::string part = roffPart(option.synopsis, &value);
    if (option.sets == Sets::kForm) {
      lines += ".B " + part + "\n" + (value.empty() ? "" : ".I " + value + "\n");
    } else if (alternative) {
      lines.pop_back();
      lines += "\\fR|\\fB" + part + "\n";
    } else {
      lines += ".OP " + part + (value.empty() ? "" : " " + value) + "\n";
    }
  });
  const std::string_view operands = formOption == nullptr ? kOneTextOperands : formOption->operands;
  if (operands == kOneTextOperands) {
    lines += ".RI [ infile\n.RI [ outfile ]]\n";
  } else if (operands.front() == '[') {
    lines += ".RI [ path \" .\\|.\\|.]\"\n";
  } else {
    lines += ".IR path \" .\\|.\\|.\"\n";
  }
  return lines + ".YS\n";
}

// The usage lines of --help: the one-text form's, then each form's of the table.
std::string usageLines(const char* programName) {
  std::string text = "Usage: " + usageLine(programName, nullptr);
  for (const Option& option : kOptions) {
    if (option.sets == Sets::kForm) text += "  or:  " + usageLine(programName, &option);
  }
  return text;
}

}  // namespace

std::string manualSynopsis() {
  std::string section = ".SH SYNOPSIS\n" + synopsisLines(nullptr);
  for (const Option& option : kOptions) {
    if (option.sets == Sets::kForm) section += synopsisLines(&option);
  }
  return section + ".SY vrml-finalize\n.B \\-\\-help\n|\n.B \\-\\-version\n.YS\n";
}

std::string manualOptions() {
  std::string section = ".SH OPTIONS\n" + std::string(option_manual::kIntro);
  for (const Option& option : kOptions) {
    std::string longForm = roffDashes("--" + std::string(option.name));
    if (option.value != nullptr) {
      std::string value;
      roffPart(std::string("x ") + option.value, &value);
      longForm += "=\\fI" + value + "\\fP";
    }
    const std::string tag = option.letter == 0
                                ? ".B " + longForm
                                : ".BR " + roffDashes(std::string("-") + option.letter) + " \", \" " +
                                      longForm;
    section += ".TP\n" + tag + "\n" + std::string(option.manual);
  }
  return section;
}

std::vector<OptionNames> optionNames() {
  std::vector<OptionNames> names;
  for (const Option& option : kOptions) names.push_back({option.letter, option.name, option.value});
  return names;
}

int printHelp(const char* programName) {
  std::printf(
      "%s"
      "Upgrade VRML 2.0 worlds written to the second draft of the standard\n"
      "(#VRML Draft #2 V2.0 utf8) to the final syntax (#VRML V2.0 utf8): the header\n"
      "line is replaced and the field and event names that changed are renamed;\n"
      "every other byte is kept. gzip-compressed worlds stay compressed, under the\n"
      "same name and time in the gzip header.\n"
      "\n"
      "The first form converts INFILE, or standard input, to OUTFILE, or standard\n"
      "output; INFILE may equal OUTFILE. A path '-' is the standard stream. An\n"
      "existing OUTFILE is written only if it is empty, INFILE itself, no regular\n"
      "file, or a final world that a draft INFILE refreshes; any other is refused\n"
      "(use --in-place), and so is compressed output to a terminal.\n"
      "The other forms take files and folders; a folder is searched for files named\n"
      "*.wrl, *.wrz, *.wrl.gz, *.vrml and *.vrml.gz, in any case, without following\n"
      "links. Only draft worlds are converted; other files are left untouched.\n"
      "-o OUT copies everything found under each PATH (a folder's contents, or a\n"
      "file) to the same place under OUT, draft worlds converted and every other\n"
      "file, link and hard link as it is, with modes and times as cp -a keeps\n"
      "them; special files are skipped. OUT inside a PATH, or a PATH inside OUT,\n"
      "is refused. A name OUT already holds is never written over: the same\n"
      "bytes are left as they are, anything else fails, so a second run finishes\n"
      "an interrupted one.\n"
      "--in-place acts on the files it found, never on what their names lead to\n"
      "later: in a tree others can write, a link, FIFO or other file swapped in\n"
      "is left as it is and nothing outside the tree is written; a file changed\n"
      "while it was converted is left for the next run; a file whose folder takes\n"
      "no new file fails rather than being written over. Every name found of a\n"
      "file with hard links is converted, and those names stay one file.\n"
      "\n"
      "Options, before or after the paths ('--' ends them):\n"
      "%s"
      "\n"
      "Exit status:\n"
      "  0    done; with --check or --diff, nothing to convert\n"
      "  1    --check or --diff found files to convert\n"
      "  2    --in-place, -o, --check or --diff: a file failed (each failure is named on\n"
      "       standard error, and the run goes on with the next file), or the command\n"
      "       line was wrong\n"
      "  255  the first form: the command line was wrong, or the conversion failed\n"
      "See the manual page for the details.\n",
      usageLines(programName).c_str(), optionHelp().c_str());
  return endAfterStandardOutput();
}

int printVersion() {
  std::printf("vrml-finalize %s\n", vrml_finalize::version());
  return endAfterStandardOutput();
}
