#pragma once
// The host program as a child with a temporary home, listening on a
// loopback port, and a trusted test phone that authenticates to it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "security/keychain/file_keychain.hpp"
#include "support/phone/test_phone.hpp"

namespace e2e_input {

// A child process with the given environment only; its output goes to a file.
class HostChild {
 public:
  HostChild(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment,
            const std::filesystem::path& output);
  ~HostChild();
  HostChild(const HostChild&) = delete;
  HostChild& operator=(const HostChild&) = delete;
  void signal(int number) const;
  // The wait status once the child ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class HostFixture : public ::testing::Test {
 protected:
  HostFixture();
  ~HostFixture() override;

  // Starts the host, waits for it to listen, authenticates a trusted phone
  // and waits for the first status; none when any step failed.
  std::unique_ptr<phone::TestPhone> startAndAuthenticate();
  std::string log() const;
  // SIGTERM; true when the host then ended by itself with status 0.
  bool stopsCleanly();

  std::filesystem::path root_;
  std::map<std::string, std::string> environment_;
  std::shared_ptr<security::FileKeychain> keychain_;
  std::unique_ptr<HostChild> host_;
};

}  // namespace e2e_input
