// Compiled, never run, by the test platform.failures_are_read: every call
// below drops the failure it returns, and each must stop the build
// (-Werror=unused-result). A call whose [[nodiscard]] was lost compiles
// quietly and fails the test. Each dropped call is marked, one a line, so
// that the test can count them.
#include "platform/platform.h"

void dropsEveryFailure(platform::Input& input, platform::ScratchFile& scratch,
                       platform::Output& output, const std::shared_ptr<platform::Folder>& folder) {
  platform::FileIdentity identity;
  platform::FileTimes times;
  std::vector<platform::FolderEntry> entries;
  std::vector<platform::FileIdentity> chain;
  std::shared_ptr<platform::Folder> opened;
  std::string name;
  bool same = false;
  input.open("w.wrl");                                            // dropped
  input.open(*folder, "w.wrl", identity);                         // dropped
  input.times(&times);                                            // dropped
  scratch.open();                                                 // dropped
  scratch.write("x", 1);                                          // dropped
  scratch.rewind();                                               // dropped
  output.open("w.wrl");                                           // dropped
  output.openBeside(folder, "w.wrl", input);                      // dropped
  output.openNew(folder, "w.wrl");                                // dropped
  output.copyFrom(input);                                         // dropped
  output.takeAccessFrom(input);                                   // dropped
  output.write("x", 1);                                           // dropped
  output.deliver();                                               // dropped
  output.pin();                                                   // dropped
  output.setTimes(times);                                         // dropped
  output.takeMode(0644, true);                                    // dropped
  folder->list(&entries);                                         // dropped
  folder->identify("w.wrl", &identity);                           // dropped
  folder->removeLeftSpool("w.wrl");                               // dropped
  folder->linkOver(*folder, "a", identity, "b", identity);        // dropped
  platform::openNamedFile("w.wrl", &opened, &name);               // dropped
  platform::folderChain("w.wrl", &chain);                         // dropped
  platform::folderTimes(*folder, &times);                         // dropped
  platform::copyFolderAccess(*folder, times, *folder);            // dropped
  platform::setFolderMode(*folder, 0755, true, &times);           // dropped
  platform::copyLink(*folder, "a", identity, *folder, "b", &same);  // dropped
  platform::linkNew(*folder, "a", identity, *folder, "b", &same);   // dropped
  platform::makeLink(*folder, "a", "b", &times, &same);           // dropped
  platform::identify("w.wrl", true, &identity);                   // dropped
  platform::identifyStandardInput(&identity);                     // dropped
}
