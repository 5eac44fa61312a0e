// Windows: converted copies of trees (-o) are not made here yet; the
// many-file run asks copiesTrees() and refuses the option before any of
// these is called, so each only says the system does not do it.
#include "platform/platform.h"
#include "platform/windows/support.h"

namespace platform {

bool copiesTrees() { return false; }

std::shared_ptr<Folder> makeFolder(const std::string&, int* error) {
  *error = ERROR_NOT_SUPPORTED;
  return nullptr;
}

bool folderChain(const std::string&, std::vector<FileIdentity>*, int* error) {
  *error = ERROR_NOT_SUPPORTED;
  return false;
}

std::shared_ptr<Folder> makeChildFolder(const std::shared_ptr<Folder>&, const std::string&,
                                        int* error) {
  *error = ERROR_NOT_SUPPORTED;
  return nullptr;
}

bool folderTimes(const Folder&, FileTimes*, int* error) {
  *error = ERROR_NOT_SUPPORTED;
  return false;
}

bool copyFolderAccess(const Folder&, const FileTimes&, const Folder&, int* error) {
  *error = ERROR_NOT_SUPPORTED;
  return false;
}

bool copyLink(const Folder&, const std::string&, const FileIdentity&, const Folder&,
              const std::string&, bool*, int* error) {
  *error = ERROR_NOT_SUPPORTED;
  return false;
}

bool linkNew(const Folder&, const std::string&, const FileIdentity&, const Folder&,
             const std::string&, bool*, int* error) {
  *error = ERROR_NOT_SUPPORTED;
  return false;
}

}  // namespace platform
