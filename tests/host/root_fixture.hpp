#pragma once
// The host's composition root in this test process, on a host thread of its
// own, with a temporary home and the environment the host program would
// get; phones reach it over loopback. The owner's actions run on the host
// thread through onHost(). Each root chooses the keychain of its test's
// home, as the program chooses the desktop's, so that the tests of one
// process do not share stores.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "e2e_input/host_fixture.hpp"
#include "host/composition_root.hpp"
#include "platform/executor.hpp"

namespace host_test {

class RootFixture : public e2e_input::HostFixture {
 protected:
  ~RootFixture() override;
  // The root ends here, before the members of a derived fixture (a display,
  // a bus) go.
  void TearDown() override;

  // Puts this process (before any thread starts) in a network namespace of
  // its own with an Ethernet-named interface, from whose address phones
  // then connect, so that their links are of the local class; false when
  // that is not possible here.
  bool enterLocalNetwork();
  // Builds the root with environment_ as the process's environment and, when
  // given, these user defaults (JSON).
  void startRoot(const std::string& defaults = {});
  // A trusted phone, authenticated on the control link, once the first
  // status arrived; none when a step failed.
  std::unique_ptr<phone::TestPhone> connectTrusted(const phone::TestPhone::Identity& identity = {});
  std::unique_ptr<phone::TestPhone> connect(const phone::TestPhone::Identity& identity = {});

  // Runs `work` on the host thread and waits for it.
  template <typename F>
  auto onHost(F work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    runOnHost([&] { task(); });
    return result.get();
  }

  std::uint16_t port_ = 0;
  std::string phoneAddress_;
  std::unique_ptr<platform::HostRuntime> runtime_;
  std::unique_ptr<host::CompositionRoot> root_;

 private:
  void runOnHost(const std::function<void()>& work);
};

}  // namespace host_test
