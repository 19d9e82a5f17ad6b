#pragma once
// A Secret Service of the test's own: gnome-keyring-daemon (secrets only) on
// a private bus, its keyrings under a folder of the test's, its default
// collection created and unlocked at the start with a password on stdin.
#include <filesystem>

#include "support/child_process.hpp"
#include "support/private_bus.hpp"

namespace testsupport {

class TestKeyring {
 public:
  // The daemon keeps its files in `home`.
  TestKeyring(PrivateBus& bus, const std::filesystem::path& home);
  ~TestKeyring();
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  // The service owns its bus name and has an unlocked default collection.
  bool running() const { return running_; }
  void stop();

 private:
  PrivateBus& bus_;
  Child daemon_;
  bool running_ = false;
};

}  // namespace testsupport
