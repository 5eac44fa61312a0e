// What the work on one file (world_file) asks of the system, behind one
// interface: the work runs on the disk through diskWorldFileSystem(), and
// its tests run it on files held in memory. Every call that can fail
// returns its failure, empty when it worked.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include "platform/platform.h"

// The text a file is read from: standard input until it is opened.
class WorldInput {
 public:
  virtual ~WorldInput() = default;

  // Opens the entry `name` of `folder`, never through a link, and only if
  // it is still the regular file `expected`.
  [[nodiscard]] virtual std::error_code open(const platform::Folder& folder, const std::string& name,
                                             const platform::FileIdentity& expected) = 0;
  // Bytes read, 0 at the end, -1 on a read error, which readError() says.
  virtual ssize_t read(char* buffer, size_t capacity) = 0;
  virtual std::error_code readError() const = 0;
  // When the open file was last read, written and changed.
  [[nodiscard]] virtual std::error_code times(platform::FileTimes* times) = 0;
  // Its modification time as a diff labels it.
  virtual std::string modifiedLabel() const = 0;
  virtual void close() = 0;

  // A ReadFunction over a WorldInput.
  static ssize_t readFunction(void* input, char* buffer, size_t capacity) {
    return static_cast<WorldInput*>(input)->read(buffer, capacity);
  }
};

// One output and its spool, as platform::Output holds them: nothing
// reaches the file before deliver().
class WorldOutput {
 public:
  virtual ~WorldOutput() = default;

  // --in-place: a spool in `folder` to replace its entry `name`, the file
  // `input` (an input of the same system) has open.
  [[nodiscard]] virtual std::error_code openBeside(const std::shared_ptr<platform::Folder>& folder,
                                                   const std::string& name,
                                                   const WorldInput& input) = 0;
  // -o: a spool in `folder` of the copy, to take the new name `name`.
  [[nodiscard]] virtual std::error_code openNew(const std::shared_ptr<platform::Folder>& folder,
                                                const std::string& name) = 0;
  // -o: every byte of the file `input` has open, and its owner, group,
  // mode and attributes.
  [[nodiscard]] virtual std::error_code copyFrom(const WorldInput& input) = 0;
  [[nodiscard]] virtual std::error_code takeAccessFrom(const WorldInput& input) = 0;
  [[nodiscard]] virtual std::error_code setTimes(const platform::FileTimes& times) = 0;
  // Appends to the spool; false with writeError() set.
  virtual bool write(const char* bytes, size_t length) = 0;
  virtual std::error_code writeError() const = 0;
  // Puts the spool where it belongs; the output as it was if it fails.
  [[nodiscard]] virtual std::error_code deliver() = 0;
  virtual void discard() = 0;
  // After deliver(): a word worth telling, the file that has the name, and
  // (-o) whether the name already held these bytes.
  virtual std::string note() const = 0;
  virtual platform::FileIdentity delivered() const = 0;
  virtual bool sameAsBefore() const = 0;

  // A WriteFunction over a WorldOutput.
  static bool writeFunction(void* output, const char* bytes, size_t length) {
    return static_cast<WorldOutput*>(output)->write(bytes, length);
  }
};

class WorldFileSystem {
 public:
  virtual ~WorldFileSystem() = default;

  virtual std::unique_ptr<WorldInput> newInput() = 0;
  virtual std::unique_ptr<WorldOutput> newOutput() = 0;
  // Looks at the entry `name` of an open folder, never through a link.
  [[nodiscard]] virtual std::error_code identify(const platform::Folder& folder,
                                                 const std::string& name,
                                                 platform::FileIdentity* identity) = 0;
  // -o: the link `fromName` of `from`, which must still be `expected`,
  // made again as the entry `name` of `to`; *same when it was already there.
  [[nodiscard]] virtual std::error_code copyLink(const platform::Folder& from,
                                                 const std::string& fromName,
                                                 const platform::FileIdentity& expected,
                                                 const platform::Folder& to,
                                                 const std::string& name, bool* same) = 0;
  virtual bool isNoSuchFile(const std::error_code& error) = 0;
  // A moment of the work ("walk", "open"), where a test may stop it.
  virtual void pause(const char* point) = 0;
};

// The work on the disk, through the platform layer.
WorldFileSystem& diskWorldFileSystem();
