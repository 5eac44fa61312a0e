// What the work on one file (world_file) asks of the system. The work is
// written once, as templates over a system type (files/world_file_work.h):
// DiskWorldFileSystem runs it on the disk, and its tests run it on files
// held in memory. The calls are plain ones, not virtual: the work on a file
// runs on every worker thread, and a call through a virtual table there
// would be one more thing between the worker and its first system call (the
// UB sanitizer's dynamic type check, for one, writes to a pipe of its own
// the first time it meets each type). Every call that can fail returns its
// failure, empty when it worked.
//
// A system type has the types Input and Output, and the calls of
// DiskWorldFileSystem; its Input and Output have those of DiskWorldInput
// and DiskWorldOutput, an Output's taking the same system's Input.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include "platform/platform.h"

// The text a file is read from: standard input until it is opened.
class DiskWorldInput {
 public:
  // Opens the entry `name` of `folder`, never through a link, and only if
  // it is still the regular file `expected`.
  [[nodiscard]] std::error_code open(const platform::Folder& folder, const std::string& name,
                                     const platform::FileIdentity& expected);
  // Bytes read, 0 at the end, -1 on a read error, which readError() says.
  ssize_t read(char* buffer, size_t capacity);
  std::error_code readError() const;
  // When the open file was last read, written and changed.
  [[nodiscard]] std::error_code times(platform::FileTimes* times);
  // Its modification time as a diff labels it.
  std::string modifiedLabel() const;
  void close();

  const platform::Input& platformInput() const { return input_; }

 private:
  platform::Input input_;  // standard input until opened
};

// One output and its spool, as platform::Output holds them: nothing
// reaches the file before deliver().
class DiskWorldOutput {
 public:
  // --in-place: a spool in `folder` to replace its entry `name`, the file
  // `input` has open.
  [[nodiscard]] std::error_code openBeside(const std::shared_ptr<platform::Folder>& folder,
                                           const std::string& name, const DiskWorldInput& input);
  // -o: a spool in `folder` of the copy, to take the new name `name`.
  [[nodiscard]] std::error_code openNew(const std::shared_ptr<platform::Folder>& folder,
                                        const std::string& name);
  // -o: every byte of the file `input` has open, and its owner, group,
  // mode and attributes.
  [[nodiscard]] std::error_code copyFrom(const DiskWorldInput& input);
  [[nodiscard]] std::error_code takeAccessFrom(const DiskWorldInput& input);
  [[nodiscard]] std::error_code setTimes(const platform::FileTimes& times);
  // Appends to the spool; false with writeError() set.
  bool write(const char* bytes, size_t length);
  std::error_code writeError() const;
  // Puts the spool where it belongs; the output as it was if it fails.
  [[nodiscard]] std::error_code deliver();
  void discard();
  // After deliver(): a word worth telling, the file that has the name, and
  // (-o) whether the name already held these bytes.
  std::string note() const;
  platform::FileIdentity delivered() const;
  bool sameAsBefore() const;

 private:
  platform::Output output_;
};

// The work on the disk, through the platform layer.
class DiskWorldFileSystem {
 public:
  using Input = DiskWorldInput;
  using Output = DiskWorldOutput;

  std::unique_ptr<Input> newInput() { return std::make_unique<Input>(); }
  std::unique_ptr<Output> newOutput() { return std::make_unique<Output>(); }
  // Looks at the entry `name` of an open folder, never through a link.
  [[nodiscard]] std::error_code identify(const platform::Folder& folder, const std::string& name,
                                         platform::FileIdentity* identity);
  // -o: the link `fromName` of `from`, which must still be `expected`,
  // made again as the entry `name` of `to`; *same when it was already there.
  [[nodiscard]] std::error_code copyLink(const platform::Folder& from, const std::string& fromName,
                                         const platform::FileIdentity& expected,
                                         const platform::Folder& to, const std::string& name,
                                         bool* same);
  bool isNoSuchFile(const std::error_code& error);
  // A moment of the work ("walk", "open"), where a test may stop it.
  void pause(const char* point);
};
