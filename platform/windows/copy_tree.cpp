// Windows: converted copies of trees (-o) are not made here yet; the
// many-file run asks copiesTrees() and refuses the option before any of
// these is called, so each only says the system does not do it.
#include "platform/platform.h"
#include "platform/windows/support.h"

namespace platform {

bool copiesTrees() { return false; }

std::shared_ptr<Folder> makeFolder(const std::string&, std::error_code& error) {
  error = systemError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

bool folderChain(const std::string&, std::vector<FileIdentity>*, std::error_code& error) {
  error = systemError(ERROR_NOT_SUPPORTED);
  return false;
}

std::shared_ptr<Folder> makeChildFolder(const std::shared_ptr<Folder>&, const std::string&,
                                        std::error_code& error) {
  error = systemError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

bool folderTimes(const Folder&, FileTimes*, std::error_code& error) {
  error = systemError(ERROR_NOT_SUPPORTED);
  return false;
}

bool copyFolderAccess(const Folder&, const FileTimes&, const Folder&, std::error_code& error) {
  error = systemError(ERROR_NOT_SUPPORTED);
  return false;
}

bool copyLink(const Folder&, const std::string&, const FileIdentity&, const Folder&,
              const std::string&, bool*, std::error_code& error) {
  error = systemError(ERROR_NOT_SUPPORTED);
  return false;
}

bool linkNew(const Folder&, const std::string&, const FileIdentity&, const Folder&,
             const std::string&, bool*, std::error_code& error) {
  error = systemError(ERROR_NOT_SUPPORTED);
  return false;
}

}  // namespace platform
