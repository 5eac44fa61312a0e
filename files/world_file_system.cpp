/*
 * Carries out what the work on one file asks of the system by handing each call to the platform
 * layer. An input and an output each wrap one platform object, and an output reaches the input's
 * through platformInput() when it needs the file that is open there. The caller moves the bytes
 * from read() to write(); they gather in a spool until deliver() puts it under its name or
 * discard() drops it.
 */
#include "files/world_file_system.h"

std::error_code DiskWorldInput::open(const platform::Folder& folder, const std::string& name,
                                     const platform::FileIdentity& expected) {
  return input_.open(folder, name, expected);
}

// The count comes back as the platform gives it, so a caller has to tell 0, the end, from -1,
// where readError() has the reason.
ssize_t DiskWorldInput::read(char* buffer, size_t capacity) {
  return platform::Input::read(&input_, buffer, capacity);
}

std::error_code DiskWorldInput::readError() const { return input_.error(); }

std::error_code DiskWorldInput::times(platform::FileTimes* times) {
  return input_.times(times);
}

std::string DiskWorldInput::modifiedLabel() const { return input_.modifiedLabel(); }

void DiskWorldInput::close() { input_.close(); }

std::error_code DiskWorldOutput::openBeside(const std::shared_ptr<platform::Folder>& folder,
                                            const std::string& name, const DiskWorldInput& input) {
  return output_.openBeside(folder, name, input.platformInput());
}

std::error_code DiskWorldOutput::openNew(const std::shared_ptr<platform::Folder>& folder,
                                         const std::string& name) {
  return output_.openNew(folder, name);
}

// Brings the bytes and the access together, while takeAccessFrom() brings the access alone, for an
// output whose bytes were written through write().
std::error_code DiskWorldOutput::copyFrom(const DiskWorldInput& input) {
  return output_.copyFrom(input.platformInput());
}

std::error_code DiskWorldOutput::takeAccessFrom(const DiskWorldInput& input) {
  return output_.takeAccessFrom(input.platformInput());
}

std::error_code DiskWorldOutput::setTimes(const platform::FileTimes& times) {
  return output_.setTimes(times);
}

bool DiskWorldOutput::write(const char* bytes, size_t length) {
  return platform::Output::write(&output_, bytes, length);
}

std::error_code DiskWorldOutput::writeError() const { return output_.error(); }

// Turns a status into an error code, where an empty code means success. A status other than kDone
// with an empty error() would therefore read as success if it were passed on as it is; it becomes
// io_error.
std::error_code DiskWorldOutput::deliver() {
  if (output_.deliver() == platform::OutputStatus::kDone) return {};
  // deliver() says every failure in error(); one it did not explain is
  // told as an I/O error, never as success.
  const std::error_code error = output_.error();
  return error ? error : std::make_error_code(std::errc::io_error);
}

void DiskWorldOutput::discard() { output_.discard(); }

std::string DiskWorldOutput::note() const { return output_.note(); }

platform::FileIdentity DiskWorldOutput::delivered() const { return output_.delivered(); }

bool DiskWorldOutput::sameAsBefore() const { return output_.sameAsBefore(); }

std::error_code DiskWorldFileSystem::identify(const platform::Folder& folder,
                                              const std::string& name,
                                              platform::FileIdentity* identity) {
  return folder.identify(name, identity);
}

std::error_code DiskWorldFileSystem::copyLink(const platform::Folder& from,
                                              const std::string& fromName,
                                              const platform::FileIdentity& expected,
                                              const platform::Folder& to, const std::string& name,
                                              bool* same) {
  return platform::copyLink(from, fromName, expected, to, name, same);
}

bool DiskWorldFileSystem::isNoSuchFile(const std::error_code& error) {
  return platform::isNoSuchFile(error);
}

// The name of the point goes through as given; MemoryWorldFileSystem in the tests offers the same
// call as a hook.
void DiskWorldFileSystem::pause(const char* point) { platform::pauseForTest(point); }
