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

class DiskInput final : public WorldInput {
 public:
  std::error_code open(const platform::Folder& folder, const std::string& name,
                       const platform::FileIdentity& expected) override {
    return failureOf(input.open(folder, name, expected), input);
  }
  ssize_t read(char* buffer, size_t capacity) override {
    return platform::Input::read(&input, buffer, capacity);
  }
  std::error_code readError() const override { return input.error(); }
  std::error_code times(platform::FileTimes* times) override {
    return failureOf(input.times(times), input);
  }
  std::string modifiedLabel() const override { return input.modifiedLabel(); }
  void close() override { input.close(); }

  platform::Input input;  // standard input until opened
};

const platform::Input& diskInputOf(const WorldInput& input) {
  return static_cast<const DiskInput&>(input).input;
}

class DiskOutput final : public WorldOutput {
 public:
  std::error_code openBeside(const std::shared_ptr<platform::Folder>& folder, const std::string& name,
                             const WorldInput& input) override {
    return failureOf(output_.openBeside(folder, name, diskInputOf(input)), output_);
  }
  std::error_code openNew(const std::shared_ptr<platform::Folder>& folder,
                          const std::string& name) override {
    return failureOf(output_.openNew(folder, name), output_);
  }
  std::error_code copyFrom(const WorldInput& input) override {
    return failureOf(output_.copyFrom(diskInputOf(input)), output_);
  }
  std::error_code takeAccessFrom(const WorldInput& input) override {
    return failureOf(output_.takeAccessFrom(diskInputOf(input)), output_);
  }
  std::error_code setTimes(const platform::FileTimes& times) override {
    return failureOf(output_.setTimes(times), output_);
  }
  bool write(const char* bytes, size_t length) override {
    return platform::Output::write(&output_, bytes, length);
  }
  std::error_code writeError() const override { return output_.error(); }
  std::error_code deliver() override {
    return failureOf(output_.deliver() == platform::OutputStatus::kDone, output_);
  }
  void discard() override { output_.discard(); }
  std::string note() const override { return output_.note(); }
  platform::FileIdentity delivered() const override { return output_.delivered(); }
  bool sameAsBefore() const override { return output_.sameAsBefore(); }

 private:
  platform::Output output_;
};

class DiskWorldFileSystem final : public WorldFileSystem {
 public:
  std::unique_ptr<WorldInput> newInput() override { return std::make_unique<DiskInput>(); }
  std::unique_ptr<WorldOutput> newOutput() override { return std::make_unique<DiskOutput>(); }
  std::error_code identify(const platform::Folder& folder, const std::string& name,
                           platform::FileIdentity* identity) override {
    std::error_code error;
    return failureOf(folder.identify(name, identity, error), error);
  }
  std::error_code copyLink(const platform::Folder& from, const std::string& fromName,
                           const platform::FileIdentity& expected, const platform::Folder& to,
                           const std::string& name, bool* same) override {
    std::error_code error;
    return failureOf(platform::copyLink(from, fromName, expected, to, name, same, error), error);
  }
  bool isNoSuchFile(const std::error_code& error) override { return platform::isNoSuchFile(error); }
  void pause(const char* point) override { platform::pauseForTest(point); }
};

}  // namespace

WorldFileSystem& diskWorldFileSystem() {
  static DiskWorldFileSystem disk;
  return disk;
}
