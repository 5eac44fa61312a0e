// What the walk of folders asks of the system, behind one interface: the
// walk runs on the disk through diskWalkSystem(), and its tests run it on
// folders held in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

class WalkSystem {
 public:
  virtual ~WalkSystem() = default;

  // Looks at the path named on the command line, through a link there if
  // `followLinks`.
  [[nodiscard]] virtual std::error_code identify(const std::string& path, bool followLinks,
                                                 platform::FileIdentity* identity) = 0;
  // Opens the folder named on the command line.
  virtual std::shared_ptr<platform::Folder> openFolder(const std::string& path,
                                                       std::error_code& error) = 0;
  // Opens the entry `name` of `parent`, which must be the folder `expected`.
  virtual std::shared_ptr<platform::Folder> openChild(const std::shared_ptr<platform::Folder>& parent,
                                                      const std::string& name,
                                                      const platform::FileIdentity& expected,
                                                      std::error_code& error) = 0;
  // Keeps an open folder open in *hold, opening it again if it was closed
  // (through the ".." of `child`, a folder opened from it and held, when
  // not null); fails when it is gone or another.
  [[nodiscard]] virtual std::error_code hold(const platform::Folder& folder,
                                             const platform::Folder* child,
                                             platform::Folder::Hold* hold) = 0;
  // The entries of an open folder, in no order.
  [[nodiscard]] virtual std::error_code list(const platform::Folder& folder,
                                             std::vector<platform::FolderEntry>* entries) = 0;
  // Looks at the entry `name` of an open folder, never through a link.
  [[nodiscard]] virtual std::error_code identifyIn(const platform::Folder& folder,
                                                   const std::string& name,
                                                   platform::FileIdentity* identity) = 0;
  // Removes the entry `name` if it is a spool a killed run of ours left.
  [[nodiscard]] virtual bool removeLeftSpool(const platform::Folder& folder, const std::string& name) = 0;
  // The folder of a file named on the command line, open, and its name there.
  [[nodiscard]] virtual std::error_code openNamedFile(const char* path,
                                                      std::shared_ptr<platform::Folder>* folder,
                                                      std::string* name) = 0;
  // Whether `error` says that there is no such file.
  virtual bool isNoSuchFile(const std::error_code& error) = 0;
};

// The walk on the disk, through the platform layer.
WalkSystem& diskWalkSystem();
