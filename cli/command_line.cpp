#include "cli/command_line.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "files/show/shown_name.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

// One option, as the parser takes it and the help text shows it.
struct Option {
  char letter;  // the short form; 0 where there is none
  std::string_view name;
  char key;                // what it stands for: its letter, or upper case where it has none
  const char* value;       // the value's name in the help ("N"); null: it takes none
  std::string_view help;   // lines joined by '\n'
};

constexpr Option kOptions[] = {
    {'i', "in-place", 'i', nullptr, "convert each file where it is, replacing it whole"},
    {'o', "output-dir", 'o', "OUT",
     "make a converted copy of the paths in the folder OUT:\n"
     "every file found, draft worlds converted, anything else\n"
     "copied as it is; the paths never change"},
    {0, "check", 'C', nullptr,
     "list the files that still need converting (and name those\n"
     "--in-place would fail on)"},
    {0, "diff", 'D', nullptr,
     "show what --in-place would change as a unified diff\n"
     "(standard input without a path); what patch cannot apply\n"
     "(compressed worlds) is shown after '# ', which patch passes over"},
    {'j', "jobs", 'j', "N",
     "work on N files at once (default: two per processor, as\n"
     "files wait on the disk too; never more than the open-file\n"
     "limit leaves room for)"},
    {'k', "keep-date", 'k', nullptr,
     "with --in-place or -o, give each converted file the\n"
     "modification time it had"},
    {'0', "null", '0', nullptr,
     "with --check, end each name with a zero byte, not a line\n"
     "feed (for xargs -0)"},
    {'q', "quiet", 'q', nullptr,
     "with --in-place, -o, --check or --diff, print only\n"
     "failures: no progress line, no summary, no --check list"},
    {'v', "verbose", 'v', nullptr,
     "report how often each name was renamed, and with\n"
     "--in-place or -o, each file converted; with --in-place\n"
     "or --diff, each file left or skipped, and why"},
    {'h', "help", 'h', nullptr, "show this help and exit"},
    {0, "version", 'V', nullptr, "show the version and exit"},
};

constexpr size_t kHelpColumn = 19;

// What the options said, before the forms are checked against each other.
struct Seen {
  bool help = false, version = false;
  char mode = 0;           // 'i', 'C' or 'D'; the first one given
  bool modeClash = false;  // a second, different one was given too
  const char* jobs = nullptr;
  const char* outputDir = nullptr;  // -o's folder
};

bool isModeKey(char key) { return key == 'i' || key == 'C' || key == 'D' || key == 'o'; }

const Option* findShortOption(char letter) {
  for (const Option& option : kOptions) {
    if (option.letter != 0 && option.letter == letter) return &option;
  }
  return nullptr;
}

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

void take(char key, const char* value, Seen* seen, CommandLine* line) {
  switch (key) {
    case 'h':
      seen->help = true;
      return;
    case 'V':
      seen->version = true;
      return;
    case 'v':
      line->verbose = true;
      return;
    case 'q':
      line->quiet = true;
      return;
    case 'k':
      line->keepDate = true;
      return;
    case '0':
      line->nullSeparated = true;
      return;
    case 'j':
      seen->jobs = value;
      return;
    case 'o':
      seen->outputDir = value;
      [[fallthrough]];
    default:
      if (seen->mode == 0) seen->mode = key;
      if (seen->mode != key) seen->modeClash = true;
  }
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

// Sets the mode and its paths from what was seen; `problem` when they clash.
void settle(const Seen& seen, std::vector<const char*>* paths, CommandLine* line) {
  if (seen.help) {
    line->mode = Mode::kHelp;
    return;
  }
  if (seen.version) {
    line->mode = Mode::kVersion;
    return;
  }
  if (seen.modeClash) {
    line->problem = "--in-place, -o, --check and --diff exclude each other";
    return;
  }
  if (seen.jobs != nullptr) {
    line->jobs = parseJobs(seen.jobs);
    if (line->jobs == 0) {
      // In quotes, or quoted the shell-escape way where it holds control bytes.
      const std::string shown = shownText(seen.jobs);
      line->problem = "-j wants a number of files from 1 to " + std::to_string(kMaxJobs) +
                      ", not " + (shown == seen.jobs ? "'" + shown + "'" : shown);
      return;
    }
  }
  struct Belongs {
    bool given;
    const char* problem;
    bool fits;
  } const belongs[] = {
      {seen.jobs != nullptr, "-j goes with --in-place, -o, --check or --diff", seen.mode != 0},
      {line->quiet, "-q goes with --in-place, -o, --check or --diff", seen.mode != 0},
      {line->keepDate, "-k goes with --in-place or -o", seen.mode == 'i' || seen.mode == 'o'},
      {line->nullSeparated, "-0 goes with --check", seen.mode == 'C'},
      {line->quiet && line->verbose, "-q and -v exclude each other", false},
  };
  for (const Belongs& option : belongs) {
    if (option.given && !option.fits) {
      line->problem = option.problem;
      return;
    }
  }
  switch (seen.mode) {
    case 0:
      if (paths->size() > 2) {
        line->problem = "at most two paths: an input and an output";
        return;
      }
      if (!paths->empty() && std::strcmp((*paths)[0], "-") != 0) line->inputPath = (*paths)[0];
      if (paths->size() == 2 && std::strcmp((*paths)[1], "-") != 0) line->outputPath = (*paths)[1];
      line->mode = Mode::kOneText;
      return;
    case 'i':
      line->mode = Mode::kInPlace;
      if (paths->empty()) line->problem = "--in-place needs a path";
      for (const char* path : *paths) {
        if (std::strcmp(path, "-") == 0) line->problem = "standard input cannot be converted in place";
      }
      break;
    case 'o':
      line->mode = Mode::kCopy;
      line->outputDir = seen.outputDir;
      if (paths->empty()) line->problem = "-o needs a path to copy";
      if (*seen.outputDir == '\0') line->problem = "-o needs a folder";
      for (const char* path : *paths) {
        if (std::strcmp(path, "-") == 0) line->problem = "standard input cannot be copied into a folder";
      }
      break;
    case 'C':
      line->mode = Mode::kCheck;
      if (paths->empty()) line->problem = "--check needs a path";
      if (line->verbose) line->problem = "-v does not go with --check";
      break;
    default:
      line->mode = Mode::kDiff;
      // With no path, the standard input, as `-` says.
      if (paths->empty()) paths->push_back("-");
      break;
  }
  line->paths = *paths;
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
      if (option != nullptr && isModeKey(option->key)) return true;
      continue;
    }
    for (const char letter : argument.substr(1)) {
      if (letter == 'j') break;  // the rest is its value
      if (letter == 'i' || letter == 'o') return true;
    }
  }
  return false;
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
      const std::string_view text = argument + 2;
      const size_t equals = text.find('=');
      const Option* option = findLongOption(text.substr(0, equals), &line.problem);
      if (option == nullptr) break;
      const char* value = nullptr;
      if (equals != std::string_view::npos) {
        if (option->value == nullptr) {
          line.problem = "--" + std::string(option->name) + " takes no value";
          break;
        }
        value = argument + 2 + equals + 1;
      } else if (option->value != nullptr) {
        if (index + 1 == argc) {
          line.problem = "--" + std::string(option->name) + " needs a value";
          break;
        }
        value = argv[++index];
      }
      take(option->key, value, &seen, &line);
    } else {
      // A cluster of short options; one that takes a value takes the rest
      // of the cluster, or the next argument.
      for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
        const Option* option = findShortOption(*letter);
        if (option == nullptr) {
          line.problem = "unknown option " + shownText(std::string("-") + *letter);
          break;
        }
        if (option->value == nullptr) {
          take(option->key, nullptr, &seen, &line);
          continue;
        }
        if (letter[1] != '\0') {
          take(option->key, letter + 1, &seen, &line);
        } else if (index + 1 < argc) {
          take(option->key, argv[++index], &seen, &line);
        } else {
          line.problem = std::string("-") + *letter + " needs a value";
        }
        break;
      }
    }
  }
  if (line.problem.empty()) settle(seen, &paths, &line);
  if (!line.problem.empty()) {
    line.mode = Mode::kUsage;
    line.manyFiles = asksForManyFiles(argc, argv);
    line.paths.clear();
    line.inputPath = line.outputPath = line.outputDir = nullptr;
    line.jobs = 0;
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

}  // namespace

int printHelp(const char* programName) {
  std::printf(
      "Usage: %s [-v] [INFILE [OUTFILE]]\n"
      "  or:  %s [-v|-q] [-k] --in-place [-j N] PATH...\n"
      "  or:  %s [-v|-q] [-k] -o OUT [-j N] PATH...\n"
      "  or:  %s [-q] [-0] [-j N] --check PATH...\n"
      "  or:  %s [-v|-q] [-j N] --diff [PATH...]\n"
      "Upgrade VRML 2.0 worlds written to the second draft of the standard\n"
      "(#VRML Draft #2 V2.0 utf8) to the final syntax (#VRML V2.0 utf8): the header\n"
      "line is replaced and the field and event names that changed are renamed;\n"
      "every other byte is kept. gzip-compressed worlds stay compressed, under the\n"
      "same name and time in the gzip header.\n"
      "\n"
      "The first form converts INFILE, or standard input, to OUTFILE, or standard\n"
      "output; INFILE may equal OUTFILE. A path '-' is the standard stream. An\n"
      "OUTFILE that is another draft world is refused (use --in-place), and so is\n"
      "compressed output to a terminal.\n"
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
      programName, programName, programName, programName, programName, optionHelp().c_str());
  return endAfterStandardOutput();
}

int printVersion() {
  std::printf("vrml-finalize %s\n", vrml_finalize::version());
  return endAfterStandardOutput();
}
