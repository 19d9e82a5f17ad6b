#pragma once
// The host program as a child with a temporary home, listening on a
// loopback port, and a trusted test phone that authenticates to it. The
// end-to-end folders of the host program share it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "security/keychain/file_keychain.hpp"
#include "support/account.hpp"
#include "support/phone/test_phone.hpp"

namespace e2e_input {

// A child process with the given environment only; its output goes to a file.
// Once it has ended, a sanitizer's report in that output fails the test that
// started it: UndefinedBehaviorSanitizer beside AddressSanitizer writes to
// stderr whatever log_path says, and the file goes with the test's folder.
class HostChild {
 public:
  // With an `account`, the child runs as that account.
  HostChild(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment,
            const std::filesystem::path& output, const std::optional<testsupport::Account>& account = std::nullopt);
  ~HostChild();
  HostChild(const HostChild&) = delete;
  HostChild& operator=(const HostChild&) = delete;
  void signal(int number) const;
  pid_t pid() const { return pid_; }
  // The wait status once the child ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  void reportSanitizerFindings();
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string program_;
  std::filesystem::path output_;
};

// The first sanitizer report in a process's output, or none.
std::optional<std::string> sanitizerReport(const std::string& output);
// `options` (a sanitizer's, colon-separated) with `option` after the rest,
// where it wins.
std::string withSanitizerOption(const std::string& options, const std::string& option);

// A temporary home and no buses unless a test gives them; the host's output
// goes to host.log there.
class HostFixture : public ::testing::Test {
 protected:
  HostFixture();
  ~HostFixture() override;

  // This Mac's identity as the host makes it, in the host's keychain.
  std::optional<phone::KnownMac> macIdentity();
  // Puts `phone` among the host's trusted devices.
  bool trust(const phone::TestPhone::Identity& phone);
  // Gives the host a free loopback port to listen on.
  std::uint16_t listenOnFreePort();
  // The host program with `extra` arguments.
  std::unique_ptr<HostChild> start(const std::vector<std::string>& extra = {});
  // The first phone connection once the host listens (10 s at most).
  std::unique_ptr<phone::TestPhone> connectWhenListening(std::uint16_t port, const phone::TestPhone::Identity& identity);

  // Starts the host, waits for it to listen, authenticates a trusted phone
  // and waits for the first status; none when any step failed.
  std::unique_ptr<phone::TestPhone> startAndAuthenticate();
  // A further connection of the phone `control` speaks for, authenticated
  // for `purpose` on the port the host listens on; none when any step failed.
  std::unique_ptr<phone::TestPhone> openLink(const phone::TestPhone& control, protocol::ChannelPurpose purpose);
  std::string log() const;
  // SIGTERM; true when the host then ended by itself with status 0.
  bool stopsCleanly();

  std::filesystem::path root_;
  std::map<std::string, std::string> environment_;
  std::shared_ptr<security::FileKeychain> keychain_;
  std::unique_ptr<HostChild> host_;
  // The account the host runs as, given its home, where not the test's.
  std::optional<testsupport::Account> hostAccount_;
  // The host program started; a copy of the bundle's where the account
  // cannot reach the build's.
  std::string hostProgram_ = MACTAVRIN_PATH;
  // The status the phone of startAndAuthenticate() got first.
  std::optional<protocol::MacStatusPayload> firstStatus_;
  // The kinds of the messages it got up to that status.
  std::vector<protocol::MessageKind> firstKinds_;
};

}  // namespace e2e_input
