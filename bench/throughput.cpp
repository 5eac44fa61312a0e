// Times the converter against cat on a large generated draft world (or on a
// folder of worlds), alternating the two in one run, and prints the median
// wall time, the ratio, the throughput and the peak resident memory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/archive_bench.h"
#include "bench/child_timing.h"
#include "bench/world_generator.h"

namespace {

// The settings of one run, filled by parseOptions. The archive case takes precedence over a
// corpus, and the single large world is used when neither is asked for.
struct Options {
  size_t megabytes = 256;
  int runs = 7;
  std::string directory;  // where the generated files go
  std::string converter;
  std::string corpus;  // a folder of final worlds, when given
  bool archive = false;  // the archive case instead of the large world
  bool bundle = false;   // with it: the archive as a zip, -o of the zip against unzip and -o
  int files = 10000;     // worlds in the archive
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "vrml-bench: %s\n", message.c_str());
  std::exit(1);
}

// Finds the folder from the running executable instead of argv[0], so it works however the program
// was started. If the link cannot be read, the current folder stands in.
std::string folderOfThisProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  // readlink does not end the text with a zero byte, so the string is built from the returned
  // length.
  std::string text(path, static_cast<size_t>(length));
  return text.substr(0, text.rfind('/'));
}

// Continues after partial writes and interrupted calls until all bytes are out, and ends the
// benchmark on any other failure. The path serves only the error message.
void writeAll(int fd, const std::string& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) die("cannot write " + path);
    done += static_cast<size_t>(put);
  }
}

off_t fileSize(const std::string& path) {
  struct stat status;
  // A missing file gives -1, which is below any wanted size, so main treats it like one that is
  // too short and generates it.
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Generates the world in pieces, so the generator itself stays small.
void generateWorldFile(const std::string& path, size_t size) {
  // The data goes to a neighbouring name and is renamed when complete, so an interrupted run
  // cannot leave a short world under the final name.
  const std::string partial = path + ".partial";
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("cannot create " + partial);
  WorldGenerator generator;
  startWorld(&generator, 1);
  std::string text;
  appendHeader(&text);
  size_t written = 0;
  // The size so far is what has been flushed plus what is still in text. The loop stops with the
  // first object that reaches the goal, so the file is never shorter than asked, which is what
  // lets main reuse it next time.
  while (written + text.size() < size) {
    appendObject(&generator, &text);
    if (text.size() >= (1u << 20)) {
      writeAll(fd, text, partial);
      written += text.size();
      // Cleared only after its length has been added to written; the loop condition would
      // otherwise lose track of those bytes.
      text.clear();
    }
  }
  // Writes the rest, which is under 1 MiB and has not been flushed by the loop.
  writeAll(fd, text, partial);
  if (close(fd) != 0 || rename(partial.c_str(), path.c_str()) != 0) die("cannot finish " + path);
}

// runChild, or the end of the benchmark.
Timing timeChild(const std::vector<std::string>& arguments, const std::string& input,
                 const std::string& output, const std::string& written) {
  Timing timing{};
  if (!runChild(arguments, input, output, written, &timing)) die(arguments[0] + " failed");
  return timing;
}

using Job = Timing (*)(const Options& options, const std::vector<std::string>& files, bool ours);

// Runs the two sides alternately, the order swapped on every pair, after
// one untimed run of each that warms the page cache.
void compare(const char* title, const Options& options, const std::vector<std::string>& files,
             double megabytes, Job job) {
  // The results of these two runs are dropped, but a failure in either still ends the benchmark.
  job(options, files, true);
  job(options, files, false);
  std::vector<double> ours, cat, oursCpu, catCpu;
  long oursPeak = 0, catPeak = 0;
  for (int pair = 0; pair < options.runs; ++pair) {
    for (int side = 0; side < 2; ++side) {
      // In pair 0 the converter runs first and cat second; in pair 1 the test is false for side 0,
      // so cat goes first. Neither side always gains from following the other.
      const bool isOurs = (side == 0) == (pair % 2 == 0);
      const Timing t = job(options, files, isOurs);
      (isOurs ? ours : cat).push_back(t.seconds);
      (isOurs ? oursCpu : catCpu).push_back(t.cpuSeconds);
      long& peak = isOurs ? oursPeak : catPeak;
      // The peak is the highest over all runs, unlike the times, which are medians.
      peak = std::max(peak, t.peakKilobytes);
    }
  }
  // The medians need at least one value, which holds because parseOptions raises the number of
  // runs to 1 or more.
  const double oursMedian = median(ours), catMedian = median(cat);
  std::printf("%s (median of %d alternating pairs)\n", title, options.runs);
  // CPU time is less disturbed than wall time by other work on the machine.
  const double oursCpuMedian = median(oursCpu), catCpuMedian = median(catCpu);
  std::printf("                 wall       MB/s      CPU   peak RSS\n");
  std::printf("  vrml-finalize  %6.3f s  %6.0f  %6.3f s  %5.1f MB\n", oursMedian,
              megabytes / oursMedian, oursCpuMedian, oursPeak / 1024.0);
  std::printf("  cat            %6.3f s  %6.0f  %6.3f s  %5.1f MB\n", catMedian,
              megabytes / catMedian, catCpuMedian, catPeak / 1024.0);
  // Above 1 means the converter took longer than cat.
  std::printf("  ratio          %6.2f             %6.2f\n", oursMedian / catMedian,
              oursCpuMedian / catCpuMedian);
  std::fflush(stdout);
  // The outputs are as large as the input: do not leave them behind.
  unlink((options.directory + "/out.wrl").c_str());
  unlink((options.directory + "/out2.wrl").c_str());
}

Timing fileToFile(const Options& options, const std::vector<std::string>& files, bool ours) {
  const std::string& world = files[0];
  const std::string out = options.directory + "/out.wrl", out2 = options.directory + "/out2.wrl";
  // The converter is given both paths and opens them itself, while cat can only write to standard
  // output, which is sent to a file. The last argument names the old output to remove before the
  // clock starts.
  if (ours) return timeChild({options.converter, world, out}, "", "", out);
  return timeChild({"cat", world}, "", out2, out2);
}

Timing streamToStream(const Options& options, const std::vector<std::string>& files, bool ours) {
  const std::string& world = files[0];
  const std::string out = options.directory + "/out.wrl", out2 = options.directory + "/out2.wrl";
  // Without arguments the converter reads standard input and writes standard output, so both sides
  // work on descriptors opened for them.
  if (ours) return timeChild({options.converter}, world, out, out);
  return timeChild({"cat"}, world, out2, out2);
}

// One process per world, as a script converting an archive would run.
Timing eachWorld(const Options& options, const std::vector<std::string>& files, bool ours) {
  // The children run one after another, so their times add up, while the peak is that of the
  // largest single process and not a sum.
  Timing total{0, 0, 0};
  for (const std::string& world : files) {
    const std::string out = world + ".out", out2 = world + ".out2";
    const Timing t = ours ? timeChild({options.converter, world, out}, "", "", out)
                          : timeChild({"cat", world}, "", out2, out2);
    total.seconds += t.seconds;
    total.cpuSeconds += t.cpuSeconds;
    total.peakKilobytes = std::max(total.peakKilobytes, t.peakKilobytes);
  }
  return total;
}

// Copies the final worlds of `corpus` with the draft header put back.
std::vector<std::string> prepareCorpus(const Options& options, double* megabytes) {
  const std::string target = options.directory + "/corpus";
  mkdir(target.c_str(), 0755);
  DIR* folder = opendir(options.corpus.c_str());
  if (folder == nullptr) die("cannot open " + options.corpus);
  std::vector<std::string> files;
  size_t total = 0;
  const std::string finalHeader = "#VRML V2.0 utf8";
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    // The length is tested first, because size() - 4 is unsigned and would wrap around for a
    // shorter name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wrl") != 0) continue;
    FILE* in = std::fopen((options.corpus + "/" + name).c_str(), "rb");
    if (in == nullptr) die("cannot read " + name);
    std::string text;
    char block[65536];
    for (size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) text.append(block, got);
    std::fclose(in);
    // Files without the final header are skipped, including those shorter than it, since the
    // comparison then finds them unequal.
    if (text.compare(0, finalHeader.size(), finalHeader) != 0) continue;
    // Only the header text itself is replaced, so whatever follows it on the first line stays. The
    // copy grows by 9 bytes, from a header of 15 to one of 24.
    text.replace(0, finalHeader.size(), "#VRML Draft #2 V2.0 utf8");
    const std::string path = target + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("cannot create " + path);
    writeAll(fd, text, path);
    close(fd);
    files.push_back(path);
    // Counted after the header is replaced, so the throughput refers to the bytes the children
    // actually read.
    total += text.size();
  }
  closedir(folder);
  // With no files there would be nothing to time, and the ratios would divide zero by zero.
  if (files.empty()) die("no worlds with a final header in " + options.corpus);
  // readdir promises no order; sorting makes each run go through the worlds in the same sequence.
  std::sort(files.begin(), files.end());
  *megabytes = total / 1e6;
  std::printf("corpus: %zu worlds, %zu bytes, from %s\n", files.size(), total,
              options.corpus.c_str());
  return files;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  // The defaults lie beside the executable, not in the current folder, so generated data is found
  // again from wherever the benchmark is started.
  options.directory = folderOfThisProgram() + "/bench-data";
  options.converter = folderOfThisProgram() + "/vrml-finalize";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--bundle") {
      // The bundle is a variant of the archive case, so this sets both flags; main looks at
      // archive first and only then at bundle.
      options.archive = options.bundle = true;
      continue;
    }
    if (option == "--archive") {
      options.archive = true;
      continue;
    }
    // Every option that gets this far takes a value, so one standing last on the line prints the
    // usage, even if its name is unknown.
    if (i + 1 >= argc) die("usage: vrml-bench [--size MB] [--runs N] [--dir DIR] "
                           "[--converter PATH] [--corpus DIR] [--archive|--bundle [--files N]]");
    const std::string value = argv[++i];
    if (option == "--size") {
      // Text that is not a number gives 0, which the check after the loop rejects.
      options.megabytes = std::strtoul(value.c_str(), nullptr, 10);
    } else if (option == "--runs") {
      options.runs = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--dir") {
      options.directory = value;
    } else if (option == "--converter") {
      options.converter = value;
    } else if (option == "--corpus") {
      options.corpus = value;
    } else if (option == "--files") {
      // A count that is zero, negative or not a number becomes 1.
      options.files = std::max(1, std::atoi(value.c_str()));
    } else {
      die("unknown option " + option);
    }
  }
  if (options.megabytes == 0) die("--size must be at least 1");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // The floor of the archive case, run as a child so that it is timed as the others are.
  if (argc == 3 && std::string(argv[1]) == "--rewrite-loop") return rewriteLoop(argv[2]);
  const Options options = parseOptions(argc, argv);
  mkdir(options.directory.c_str(), 0755);
  // Checked up front, before time is spent on generating data.
  if (access(options.converter.c_str(), X_OK) != 0) die("no converter at " + options.converter);
  printMachine();
  std::printf("converter: %s\n", options.converter.c_str());
  if (options.archive) {
    ArchiveBenchOptions archive;
    archive.files = options.files;
    archive.runs = options.runs;
    archive.directory = options.directory;
    archive.converter = options.converter;
    // The archive case starts this path with --rewrite-loop and a folder, which leads back into
    // main and its first branch. The executable must therefore be present under this name.
    archive.self = folderOfThisProgram() + "/vrml-bench";
    if (options.bundle) {
      benchBundle(archive);
    } else {
      benchArchive(archive);
    }
    return 0;
  }
  if (!options.corpus.empty()) {
    double megabytes = 0;
    const std::vector<std::string> files = prepareCorpus(options, &megabytes);
    compare("each world, file to file", options, files, megabytes, eachWorld);
    return 0;
  }
  // The option counts in units of 2^20 bytes, so 256 asks for 268435456 bytes.
  const size_t size = options.megabytes << 20;
  const std::string world =
      options.directory + "/draft-" + std::to_string(options.megabytes) + "mb.wrl";
  // The requested size is part of the name, so worlds of different sizes lie side by side and each
  // is generated once.
  if (fileSize(world) < static_cast<off_t>(size)) {
    std::printf("generating %s ...\n", world.c_str());
    std::fflush(stdout);
    generateWorldFile(world, size);
  }
  // Taken from the actual file, which may exceed the request slightly, and in millions of bytes:
  // the default world shows as at least 268.4 MB.
  const double megabytes = fileSize(world) / 1e6;
  std::printf("world: %s, %lld bytes\n", world.c_str(), static_cast<long long>(fileSize(world)));
  compare("file to file: vrml-finalize big.wrl out.wrl | cat big.wrl > out2.wrl", options,
          {world}, megabytes, fileToFile);
  // Uses the same output names as the comparison before it, which has deleted its files by now.
  compare("standard input to standard output: vrml-finalize < big.wrl > out.wrl | cat", options,
          {world}, megabytes, streamToStream);
  return 0;
}
