#include "files/world_file_system.h"

namespace {

// The failure of a platform call that returned `worked`, `error` read only
// once it returned. The platform sets an error for every call that fails;
// were one ever left empty, the failure still stands, as an I/O error, and
// never passes for success.
std::error_code failureOf(bool worked, const std::error_code& error) {
  if (worked) return {};
  return error ? error : std::make_error_code(std::errc::io_error);
}

// The same for a call on `object`, which keeps its failure for error().
template <typename Object>
std::error_code failureOf(bool worked, const Object& object) {
  return failureOf(worked, object.error());
}

}  // namespace

std::error_code DiskWorldInput::open(const platform::Folder& folder, const std::string& name,
                                     const platform::FileIdentity& expected) {
  return failureOf(input_.open(folder, name, expected), input_);
}

ssize_t DiskWorldInput::read(char* buffer, size_t capacity) {
  return platform::Input::read(&input_, buffer, capacity);
}

std::error_code DiskWorldInput::readError() const { return input_.error(); }

std::error_code DiskWorldInput::times(platform::FileTimes* times) {
  return failureOf(input_.times(times), input_);
}

std::string DiskWorldInput::modifiedLabel() const { return input_.modifiedLabel(); }

void DiskWorldInput::close() { input_.close(); }

std::error_code DiskWorldOutput::openBeside(const std::shared_ptr<platform::Folder>& folder,
                                            const std::string& name, const DiskWorldInput& input) {
  return failureOf(output_.openBeside(folder, name, input.platformInput()), output_);
}

std::error_code DiskWorldOutput::openNew(const std::shared_ptr<platform::Folder>& folder,
                                         const std::string& name) {
  return failureOf(output_.openNew(folder, name), output_);
}

std::error_code DiskWorldOutput::copyFrom(const DiskWorldInput& input) {
  return failureOf(output_.copyFrom(input.platformInput()), output_);
}

std::error_code DiskWorldOutput::takeAccessFrom(const DiskWorldInput& input) {
  return failureOf(output_.takeAccessFrom(input.platformInput()), output_);
}

std::error_code DiskWorldOutput::setTimes(const platform::FileTimes& times) {
  return failureOf(output_.setTimes(times), output_);
}

bool DiskWorldOutput::write(const char* bytes, size_t length) {
  return platform::Output::write(&output_, bytes, length);
}

std::error_code DiskWorldOutput::writeError() const { return output_.error(); }

std::error_code DiskWorldOutput::deliver() {
  return failureOf(output_.deliver() == platform::OutputStatus::kDone, output_);
}

void DiskWorldOutput::discard() { output_.discard(); }

std::string DiskWorldOutput::note() const { return output_.note(); }

platform::FileIdentity DiskWorldOutput::delivered() const { return output_.delivered(); }

bool DiskWorldOutput::sameAsBefore() const { return output_.sameAsBefore(); }

std::error_code DiskWorldFileSystem::identify(const platform::Folder& folder,
                                              const std::string& name,
                                              platform::FileIdentity* identity) {
  std::error_code error;
  return failureOf(folder.identify(name, identity, error), error);
}

std::error_code DiskWorldFileSystem::copyLink(const platform::Folder& from,
                                              const std::string& fromName,
                                              const platform::FileIdentity& expected,
                                              const platform::Folder& to, const std::string& name,
                                              bool* same) {
  std::error_code error;
  return failureOf(platform::copyLink(from, fromName, expected, to, name, same, error), error);
}

bool DiskWorldFileSystem::isNoSuchFile(const std::error_code& error) {
  return platform::isNoSuchFile(error);
}

void DiskWorldFileSystem::pause(const char* point) { platform::pauseForTest(point); }
