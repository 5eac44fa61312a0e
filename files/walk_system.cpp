/*
 * Puts the walk of folders on the real disk. Each call goes straight to the platform layer and its
 * result comes back unchanged, so the rules on links, swapped folders and errors are kept there
 * and not here. The class holds no state of its own: what stays open lives in the folders and
 * holds the caller keeps.
 */
#include "files/walk_system.h"

namespace {

class DiskWalkSystem final : public WalkSystem {
 public:
  std::error_code identify(const std::string& path, bool followLinks,
                           platform::FileIdentity* identity) override {
    return platform::identify(path, followLinks, identity);
  }
  std::shared_ptr<platform::Folder> openFolder(const std::string& path,
                                               std::error_code& error) override {
    return platform::Folder::open(path, error);
  }
  std::shared_ptr<platform::Folder> openChild(const std::shared_ptr<platform::Folder>& parent,
                                              const std::string& name,
                                              const platform::FileIdentity& expected,
                                              std::error_code& error) override {
    return platform::Folder::openChild(parent, name, expected, error);
  }
  // The new Hold takes the place of whatever *hold kept, on failure too, and the error is then
  // read from the Hold itself.
  std::error_code hold(const platform::Folder& folder, const platform::Folder* child,
                       platform::Folder::Hold* hold) override {
    *hold = platform::Folder::Hold(folder, child);
    return hold->error();
  }
  std::error_code list(const platform::Folder& folder,
                       std::vector<platform::FolderEntry>* entries) override {
    return folder.list(entries);
  }
  std::error_code identifyIn(const platform::Folder& folder, const std::string& name,
                             platform::FileIdentity* identity) override {
    return folder.identify(name, identity);
  }
  bool removeLeftSpool(const platform::Folder& folder, const std::string& name) override {
    return folder.removeLeftSpool(name);
  }
  std::error_code openNamedFile(const char* path, std::shared_ptr<platform::Folder>* folder,
                                std::string* name) override {
    return platform::openNamedFile(path, folder, name);
  }
  bool isNoSuchFile(const std::error_code& error) override { return platform::isNoSuchFile(error); }
};

}  // namespace

WalkSystem& diskWalkSystem() {
  // Built on the first call and once even if several threads make it together; with no fields, one
  // object can serve them all.
  static DiskWalkSystem disk;
  return disk;
}
