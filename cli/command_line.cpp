#include "cli/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vrml_finalize/vrml_finalize.h"

namespace {

struct LongOption {
  std::string_view name;
  char key;  // the short option it stands for; upper case where there is none
  bool takesValue;
};

constexpr LongOption kLongOptions[] = {
    {"check", 'C', false},   {"diff", 'D', false}, {"help", 'h', false},
    {"in-place", 'i', false}, {"jobs", 'j', true},  {"verbose", 'v', false},
    {"version", 'V', false},
};

constexpr std::string_view kShortOptions = "hijv";

// What the options said, before the forms are checked against each other.
struct Seen {
  bool help = false, version = false;
  char mode = 0;           // 'i', 'C' or 'D'; the first one given
  bool modeClash = false;  // a second, different one was given too
  const char* jobs = nullptr;
};

// Finds a long option by its name or by a prefix of only one name, as
// GNU programs do; null with `problem` set otherwise.
const LongOption* findLongOption(std::string_view name, std::string* problem) {
  const LongOption* found = nullptr;
  for (const LongOption& option : kLongOptions) {
    if (option.name == name) return &option;
    if (option.name.substr(0, name.size()) != name) continue;
    if (found != nullptr) {
      *problem = "ambiguous option --" + std::string(name);
      return nullptr;
    }
    found = &option;
  }
  if (found == nullptr) *problem = "unknown option --" + std::string(name);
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
    case 'j':
      seen->jobs = value;
      return;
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
    line->problem = "--in-place, --check and --diff exclude each other";
    return;
  }
  if (seen.jobs != nullptr) {
    line->jobs = parseJobs(seen.jobs);
    if (line->jobs == 0) {
      line->problem = "-j wants a number of files from 1 to " + std::to_string(kMaxJobs) +
                      ", not '" + seen.jobs + "'";
      return;
    }
    if (seen.mode == 0) {
      line->problem = "-j goes with --in-place, --check or --diff";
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
      const LongOption* option = findLongOption(text.substr(0, equals), &line.problem);
      if (option == nullptr) break;
      const char* value = nullptr;
      if (equals != std::string_view::npos) {
        if (!option->takesValue) {
          line.problem = "--" + std::string(option->name) + " takes no value";
          break;
        }
        value = argument + 2 + equals + 1;
      } else if (option->takesValue) {
        if (index + 1 == argc) {
          line.problem = "--" + std::string(option->name) + " needs a value";
          break;
        }
        value = argv[++index];
      }
      take(option->key, value, &seen, &line);
    } else {
      // A cluster of short options; -j takes the rest of it, or the next argument.
      for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
        if (kShortOptions.find(*letter) == std::string_view::npos) {
          line.problem = std::string("unknown option -") + *letter;
          break;
        }
        if (*letter != 'j') {
          take(*letter, nullptr, &seen, &line);
          continue;
        }
        if (letter[1] != '\0') {
          take('j', letter + 1, &seen, &line);
        } else if (index + 1 < argc) {
          take('j', argv[++index], &seen, &line);
        } else {
          line.problem = "-j needs a value";
        }
        break;
      }
    }
  }
  if (line.problem.empty()) settle(seen, &paths, &line);
  if (!line.problem.empty()) {
    line.mode = Mode::kUsage;
    line.paths.clear();
    line.inputPath = line.outputPath = nullptr;
    line.jobs = 0;
  }
  return line;
}

void printUsage(const char* programName, const std::string& problem) {
  std::fprintf(stderr, "usage: %s [-v] [infile] [outfile]\n", programName);
  std::fputs("\t-v : print out replacement info\n", stderr);
  std::fputs("\t(NOTE: infile may equal outfile)\n", stderr);
  std::fprintf(stderr, "%s: %s; try '%s --help'\n", programName, problem.c_str(), programName);
  std::exit(-1);
}

namespace {

[[noreturn]] void endAfterStandardOutput() {
  // The text is all the run does: one that did not reach its reader failed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fputs("Cannot write standard output\n", stderr);
    std::exit(-1);
  }
  std::exit(0);
}

}  // namespace

void printHelp(const char* programName) {
  std::printf(
      "Usage: %s [-v] [INFILE [OUTFILE]]\n"
      "  or:  %s [-v] --in-place [-j N] PATH...\n"
      "  or:  %s [-j N] --check PATH...\n"
      "  or:  %s [-v] [-j N] --diff [PATH...]\n"
      "Upgrade VRML 2.0 worlds written to the second draft of the standard\n"
      "(#VRML Draft #2 V2.0 utf8) to the final syntax (#VRML V2.0 utf8): the header\n"
      "line is replaced and the field and event names that changed are renamed;\n"
      "every other byte is kept. gzip-compressed worlds stay compressed.\n"
      "\n"
      "The first form converts INFILE, or standard input, to OUTFILE, or standard\n"
      "output; INFILE may equal OUTFILE. A path '-' is the standard stream.\n"
      "The other forms take files and folders; a folder is searched for files named\n"
      "*.wrl, *.wrz, *.wrl.gz and *.vrml, in any case, without following links.\n"
      "Only draft worlds are converted; other files are left untouched.\n"
      "--in-place acts on the files it found, never on what their names lead to\n"
      "later: in a tree others can write, a link, FIFO or other file swapped in\n"
      "is left as it is and nothing outside the tree is written; a file changed\n"
      "while it was converted is left for the next run; a file whose folder takes\n"
      "no new file fails rather than being written over. Every name found of a\n"
      "file with hard links is converted, and those names stay one file.\n"
      "\n"
      "Options, before or after the paths ('--' ends them):\n"
      "  -i, --in-place   convert each file where it is, replacing it whole\n"
      "      --check      list the files that still need converting, names quoted as\n"
      "                   diff quotes them; exit status 1 if there is any, 0 if none\n"
      "      --diff       show what --in-place would change as a unified diff\n"
      "                   (standard input without a path); exit status as --check;\n"
      "                   what patch cannot apply (compressed worlds) is shown after\n"
      "                   '# ', which patch passes over\n"
      "  -j, --jobs=N     work on N files at once (default: one per processor; never\n"
      "                   more than the open-file limit leaves room for)\n"
      "  -v, --verbose    report how often each name was renamed, and with\n"
      "                   --in-place, each file converted\n"
      "  -h, --help       show this help and exit\n"
      "      --version    show the version and exit\n"
      "\n"
      "Exit status: 0 done; 1 --check or --diff found files to convert; 255 a usage\n"
      "error, or any file failed (each failure is named on standard error, and the\n"
      "run goes on with the next file). See the manual page for the details.\n",
      programName, programName, programName, programName);
  endAfterStandardOutput();
}

void printVersion() {
  std::printf("vrml-finalize %s\n", vrml_finalize::version());
  endAfterStandardOutput();
}
