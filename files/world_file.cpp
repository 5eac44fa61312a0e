/*
 * Does the work on one file on the disk, giving the templates of the same names a
 * DiskWorldFileSystem for each call.
 */
#include "files/world_file.h"

#include "files/world_file_system.h"
#include "files/world_file_work.h"

FileOutcome workOnFile(const FoundFile& file, Task task, Workspace* space, bool keepDate) {
  DiskWorldFileSystem disk;
  return workOnFile(file, task, space, keepDate, disk);
}

bool isDraftWorld(const FoundFile& file, Workspace* space) {
  DiskWorldFileSystem disk;
  return isDraftWorld(file, space, disk);
}
