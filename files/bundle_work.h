// Bundles named on the command line (a .zip, a .tar and its compressed
// kinds, a .7z or an .iso disc image), worked on as folders of members:
// --check and --diff look at each world-named member as at a file found in
// a folder, and -o copies every member into OUT/<the bundle's name without
// its ending>/, a draft world converted, as a folder's copy is made.
#pragma once

#include <functional>

#include "bundle/bundle_reader.h"
#include "files/file_outcome.h"
#include "files/tree_walk.h"
#include "files/world_file.h"

// A bundle's bytes, from the file the walk found, by its handle.
class BundleSource final : public bundle::Source {
 public:
  explicit BundleSource(platform::Input* input) : input_(input) {}
  ssize_t read(char* buffer, size_t capacity) override { return input_->read(buffer, capacity); }
  int64_t seek(int64_t offset, int whence) override { return input_->seek(offset, whence); }

 private:
  platform::Input* input_;
};

// Whether this build reads bundles (it does where libarchive was there to
// build it with).
bool readsBundles();

// Takes what became of one member, or of the bundle itself when it cannot
// be read on (the member's path is then the bundle's). A member's path is
// the bundle's path, "!/" and its name as stored: "worlds.zip!/room/a.wrl".
using MemberFinish = std::function<void(const FoundFile& member, FileOutcome&& outcome)>;

// Works on each member of the bundle `file` for `task`, in the order
// stored, with the buffers of `space`, and hands each outcome to `finish`
// before the next member is read. Stops between members when a stop is
// asked for.
void workOnBundle(const FoundFile& file, Task task, Workspace* space, bool keepDate,
                  const MemberFinish& finish);

// --in-place: rewrites the zip `file` with its draft worlds converted (as
// a file is, deflated again where they were deflated) and every other
// member copied as it is stored, byte for byte, or the tar `file` in its
// own format and compression, members' bytes kept; then replaces it whole
// as any file is replaced; `keepDate` keeps its times. A bundle with no
// draft world inside is left as it is (kNotDraft). Other bundles, and
// zips this cannot rewrite (zip64, several disks, members that overlap),
// fail with a word pointing to -o.
FileOutcome rewriteBundle(const FoundFile& file, Workspace* space, bool keepDate);
