/*
 * Builds a reproducible tree of small worlds, runs several ways of converting or copying it as
 * child processes, and prints their median times side by side. Both benchmarks first get the tree
 * from pristineTree, which reuses one finished earlier, then list the contenders as Side entries
 * and hand them to timeSides with a callback that resets the output folders. timeSides appends its
 * measurements to those same entries, and the reports pick their baselines out of them by
 * position, so the order of each table matters. The rewrite loop is one of the contenders: it runs
 * in a child of this program, so its cost is measured like the others.
 */
#include "bench/archive_bench.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/child_timing.h"
#include "bench/world_generator.h"
#include "testing/gzip_bytes.h"

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "vrml-bench: %s\n", message.c_str());
  std::exit(1);
}

// write may take only part of the data, so the loop moves on by what was accepted and retries
// after a signal. A return of 0 counts as failure, since repeating it could spin forever. An empty
// buffer succeeds without a call.
bool writeWhole(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

void writeNewFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // close is checked too, because some file systems report a failed write only then.
  if (fd < 0 || !writeWhole(fd, bytes.data(), bytes.size()) || close(fd) != 0) {
    die("cannot write " + path);
  }
}

struct TreeSize {
  int files = 0, compressed = 0;
  size_t bytes = 0;  // on disk
};

// 100 worlds a folder, folders ten to a parent. Of every 20 worlds, 17 are
// small (1.5 to 8 KB), one is mid-size (24 to 96 KB), two are small and
// gzip-compressed. The same count gives the same tree.
TreeSize generateTree(const std::string& root, int files) {
  TreeSize size;
  // One generator runs through all the files, so the content of a world depends on those made
  // before it. Adding a draw anywhere changes every later world.
  WorldGenerator generator;
  startWorld(&generator, 42);
  uint64_t pick = 12345;
  auto below = [&pick](size_t limit) {
    // The sizes come from a sequence of their own, apart from the generator's. The shift drops the
    // low bits, which repeat with short periods in a generator of this kind.
    pick = pick * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>((pick >> 33) % limit);
  };
  mkdir(root.c_str(), 0755);
  for (int file = 0; file < files; ++file) {
    // File 1234 is in folder 12, so it becomes part1/set2/world1234.wrl.
    const int folder = file / 100;
    const std::string parent = root + "/part" + std::to_string(folder / 10);
    const std::string here = parent + "/set" + std::to_string(folder % 10);
    if (file % 100 == 0) {
      mkdir(parent.c_str(), 0755);
      mkdir(here.c_str(), 0755);
    }
    const int kind = file % 20;
    // The target is a lower bound on the uncompressed size: 24576 to 98303 bytes for kind 7,
    // otherwise 1536 to 8191. The last object added usually runs past it.
    const size_t target = kind == 7 ? 24576 + below(73728) : 1536 + below(6656);
    std::string text;
    appendHeader(&text);
    while (text.size() < target) appendObject(&generator, &text);
    std::string name = here + "/world" + std::to_string(file);
    if (kind == 3 || kind == 13) {
      text = gzipBytes(text);
      name += kind == 3 ? ".wrl.gz" : ".wrz";
      ++size.compressed;
    } else {
      name += ".wrl";
    }
    writeNewFile(name, text);
    // Counted after compression, because text has been replaced by the gzip bytes by now.
    size.bytes += text.size();
    ++size.files;
  }
  return size;
}

void runShell(const std::string& command) {
  // Anything but 0 ends the benchmark: a failing command, one killed by a signal, or a shell that
  // could not be started.
  if (std::system(command.c_str()) != 0) die("failed: " + command);
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// One row of a report. The first three fields are set by the benchmark and the rest are filled by
// timeSides. The name is only pointed to, so its text must outlive the entry.
struct Side {
  const char* name;
  std::vector<std::string> command;
  bool fresh;  // works on a fresh copy of the tree, made untimed
  std::vector<double> wall, cpu;
  long peakKilobytes = 0;
};

bool rewriteFolder(const std::string& folder, std::vector<char>* buffer) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return false;
  // The names are collected before anything is rewritten; otherwise readdir could also return the
  // .new files created along the way. It also lets the folder be closed before descending, so
  // nesting does not hold descriptors open.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    // lstat does not follow symbolic links, so a link is neither a folder nor a regular file here
    // and is left alone.
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return false;
    if (S_ISDIR(status.st_mode)) {
      if (!rewriteFolder(path, buffer)) return false;
      continue;
    }
    if (!S_ISREG(status.st_mode)) continue;
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    size_t size = 0;
    for (;;) {
      // The buffer must not start empty: doubling 0 gives 0, and a read of 0 bytes would look like
      // the end of the file. Once grown, it stays large for the files that follow.
      if (size == buffer->size()) buffer->resize(buffer->size() * 2);
      const ssize_t got = read(in, buffer->data() + size, buffer->size() - size);
      if (got < 0) return false;
      if (got == 0) break;
      size += static_cast<size_t>(got);
    }
    close(in);
    const std::string next = path + ".new";
    const int out = open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || !writeWhole(out, buffer->data(), size) || close(out) != 0) return false;
    // The rename replaces the old file in one step, so the path names either the old content or
    // the whole new one.
    if (rename(next.c_str(), path.c_str()) != 0) return false;
  }
  return true;
}

}  // namespace

int rewriteLoop(const char* root) {
  std::vector<char> buffer(1 << 20);
  if (!rewriteFolder(root, &buffer)) {
    std::perror(root);
    return 1;
  }
  return 0;
}

namespace {

// Times each side `runs` times after one untimed round that warms the
// page cache, the order turning each round; `prepare` readies the folders
// for a side, untimed, and no side pays for writing out what the one
// before it left (a sync between).
template <typename Prepare>
void timeSides(std::vector<Side>* sides, int runs, const Prepare& prepare) {
  for (int round = -1; round < runs; ++round) {
    for (size_t turn = 0; turn < sides->size(); ++turn) {
      // The warm-up round, -1, starts with side 0, round 0 with side 1, and so on, wrapping at the
      // end. With three sides, round 0 runs 1, 2, 0.
      Side& side = (*sides)[(turn + static_cast<size_t>(round + 1)) % sides->size()];
      prepare(side);
      sync();
      Timing timing{};
      if (!runChild(side.command, "", "", "", &timing, "/dev/null")) {
        die(std::string(side.name) + " failed");
      }
      if (round < 0) continue;
      side.wall.push_back(timing.seconds);
      side.cpu.push_back(timing.cpuSeconds);
      side.peakKilobytes = std::max(side.peakKilobytes, timing.peakKilobytes);
    }
  }
}

// The generated tree of `options.files` worlds, made if it is not there
// yet; its size.
TreeSize pristineTree(const ArchiveBenchOptions& options, const std::string& pristine) {
  // The stamp is written last, so a tree whose generation was cut short has none and is rebuilt
  // from nothing. A change to the generator does not invalidate a stamped tree; that folder must
  // be removed for the change to show.
  const std::string stamp = pristine + "/.complete";
  TreeSize size;
  if (access(stamp.c_str(), F_OK) != 0) {
    std::printf("generating %s ...\n", pristine.c_str());
    std::fflush(stdout);
    runShell("rm -rf " + quoted(pristine));
    size = generateTree(pristine, options.files);
    writeNewFile(stamp, std::to_string(size.files) + " " + std::to_string(size.compressed) + " " +
                            std::to_string(size.bytes) + "\n");
    return size;
  }
  FILE* in = std::fopen(stamp.c_str(), "r");
  // The fields are read in the order they were written. For 10000 worlds the line starts with
  // 10000 1000, as two in twenty are compressed.
  if (in == nullptr || std::fscanf(in, "%d %d %zu", &size.files, &size.compressed, &size.bytes) != 3) {
    die("cannot read " + stamp);
  }
  std::fclose(in);
  return size;
}

}  // namespace

void benchBundle(const ArchiveBenchOptions& options) {
  const std::string pristine = options.directory + "/archive-" + std::to_string(options.files);
  const TreeSize size = pristineTree(options, pristine);
  const std::string zip = pristine + ".zip", unpacked = options.directory + "/bundle-unpacked";
  const std::string copy = options.directory + "/bundle-copy";
  if (access(zip.c_str(), F_OK) != 0) {
    // zip writes to a .part name that is moved only on success, so a zip found under the final
    // name is complete. The stamp is left out, as it is not a world.
    runShell("cd " + quoted(pristine) + " && zip -qr " + quoted(zip + ".part") + " . -x .complete && mv " +
             quoted(zip + ".part") + " " + quoted(zip));
  }
  std::printf("bundle: %s, %d worlds (%d compressed), %.1f MB unpacked\n", zip.c_str(), size.files,
              size.compressed, size.bytes / 1e6);
  std::vector<Side> sides = {
      {"unzip", {"unzip", "-q", zip, "-d", unpacked}, false, {}, {}},
      {"unzip, then -o",
       {"sh", "-c", "unzip -q " + quoted(zip) + " -d " + quoted(unpacked) + " && " +
                        quoted(options.converter) + " -q -o " + quoted(copy) + " " + quoted(unpacked)},
       false, {}, {}},
      {"vrml-finalize -o ZIP", {options.converter, "-q", "-o", copy, zip}, false, {}, {}},
  };
  // All sides need the same start, with neither output folder present, so the callback ignores
  // which one is next.
  timeSides(&sides, options.runs, [&](const Side&) {
    runShell("rm -rf " + quoted(unpacked) + " " + quoted(copy));
  });
  runShell("rm -rf " + quoted(unpacked) + " " + quoted(copy));
  std::printf("a converted copy of the zip (median of %d rounds, order turning)\n", options.runs);
  std::printf("                            wall      CPU  peak RSS  vs unzip\n");
  const double unzip = median(sides[0].wall);
  for (Side& side : sides) {
    const double wall = median(side.wall);
    std::printf("  %-24s %6.3f s %6.3f s %6.1f MB %8.2f\n", side.name, wall, median(side.cpu),
                side.peakKilobytes / 1024.0, wall / unzip);
  }
  std::printf("-o of the zip takes %.2f of the time of unzip followed by -o on the folder\n",
              median(sides[2].wall) / median(sides[1].wall));
  std::fflush(stdout);
}

void benchArchive(const ArchiveBenchOptions& options) {
  const std::string pristine = options.directory + "/archive-" + std::to_string(options.files);
  const std::string work = options.directory + "/archive-work";
  const std::string copy = options.directory + "/archive-copy";
  const TreeSize size = pristineTree(options, pristine);
  std::printf("archive: %d worlds (%d compressed), %.1f MB, in %s\n", size.files, size.compressed,
              size.bytes / 1e6, pristine.c_str());

  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // Kept in a local declared before the table, because the entry stores only a pointer to its
  // characters. The processor count serves this label alone; the command passes no -j.
  const std::string defaultName = "vrml-finalize -i (-j " + std::to_string(processors) + ")";
  std::vector<Side> sides = {
      {"vrml-finalize -i -j 1", {options.converter, "-i", "-j", "1", work}, true, {}, {}},
      {defaultName.c_str(), {options.converter, "-i", work}, true, {}, {}},
      {"minimal loop", {options.self, "--rewrite-loop", work}, true, {}, {}},
      {"cp -a", {"cp", "-a", pristine, copy}, false, {}, {}},
      // A converted copy, as archivists made it before -o, and with -o.
      {"cp -a, then -i on it",
       {"sh", "-c", "cp -a " + quoted(pristine) + " " + quoted(copy) + " && " + quoted(options.converter) +
                        " -q -i " + quoted(copy)},
       false, {}, {}},
      {"vrml-finalize -o", {options.converter, "-q", "-o", copy, pristine}, false, {}, {}},
  };
  // Sides that rewrite in place get a new copy of the tree, or a later round would meet files
  // already converted. The others read the pristine tree and write to the copy folder, so their
  // copying is part of the time.
  timeSides(&sides, options.runs, [&](const Side& side) {
    runShell("rm -rf " + quoted(work) + " " + quoted(copy));
    if (side.fresh) runShell("cp -a " + quoted(pristine) + " " + quoted(work));
  });
  runShell("rm -rf " + quoted(work) + " " + quoted(copy));

  // Positions 2 and 3 are the minimal loop and cp -a, the baselines of the last two columns.
  // Inserting a side above them means changing these numbers and the ones in the closing ratio.
  const double loop = median(sides[2].wall), cp = median(sides[3].wall);
  std::printf("in place over the archive (median of %d rounds, order turning)\n", options.runs);
  std::printf("                            wall   files/s      CPU  peak RSS  vs loop  vs cp -a\n");
  for (Side& side : sides) {
    const double wall = median(side.wall);
    std::printf("  %-24s %6.3f s %8.0f %6.3f s %6.1f MB %7.2f %8.2f\n", side.name, wall,
                size.files / wall, median(side.cpu), side.peakKilobytes / 1024.0, wall / loop,
                wall / cp);
  }
  std::printf("converted copy: -o takes %.2f of the time of cp -a followed by -i on the copy\n",
              median(sides[5].wall) / median(sides[4].wall));
  std::fflush(stdout);
}
