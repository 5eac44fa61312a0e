/*
 * Carries out the walk's requests on the real disk by passing each one to the platform layer. It
 * keeps no state and makes no decisions of its own: results and errors go back through the
 * caller's own pointers and references. The walk reaches it only as a WalkSystem, which lets a
 * test put folders in memory in its place.
 */
#include "files/walk_system.h"

namespace {

class DiskWalkSystem final : public WalkSystem {
 public:
  bool identify(const std::string& path, bool followLinks, platform::FileIdentity* identity,
                std::error_code& error) override {
    return platform::identify(path, followLinks, identity, error);
  }
  std::shared_ptr<platform::Folder> openFolder(const std::string& path,
                                               std::error_code& error) override {
    return platform::Folder::open(path, error);
  }
  // `expected` is passed down with the name, so the comparison with the folder found is left to
  // the platform layer.
  std::shared_ptr<platform::Folder> openChild(const std::shared_ptr<platform::Folder>& parent,
                                              const std::string& name,
                                              const platform::FileIdentity& expected,
                                              std::error_code& error) override {
    return platform::Folder::openChild(parent, name, expected, error);
  }
  bool hold(const platform::Folder& folder, const platform::Folder* child,
            platform::Folder::Hold* hold, std::error_code& error) override {
    *hold = platform::Folder::Hold(folder, child);
    // Set on success too, so an error from an earlier call does not linger in the caller's
    // variable.
    error = hold->error();
    return hold->held();
  }
  bool list(const platform::Folder& folder, std::vector<platform::FolderEntry>* entries,
            std::error_code& error) override {
    return folder.list(entries, error);
  }
  bool identifyIn(const platform::Folder& folder, const std::string& name,
                  platform::FileIdentity* identity, std::error_code& error) override {
    return folder.identify(name, identity, error);
  }
  bool removeLeftSpool(const platform::Folder& folder, const std::string& name) override {
    return folder.removeLeftSpool(name);
  }
  bool openNamedFile(const char* path, std::shared_ptr<platform::Folder>* folder, std::string* name,
                     std::error_code& error) override {
    return platform::openNamedFile(path, folder, name, error);
  }
  bool isNoSuchFile(const std::error_code& error) override { return platform::isNoSuchFile(error); }
};

}  // namespace

// Made on the first call and shared by all later ones; callers get a reference and must not delete
// it.
WalkSystem& diskWalkSystem() {
  static DiskWalkSystem disk;
  return disk;
}
