#include "host/root_fixture.hpp"

#include <boost/asio/post.hpp>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/user_defaults.hpp"
#include "security/keychain/file_keychain.hpp"
#include "security/keychain/keychain_store.hpp"
#include "support/child_process.hpp"
#include "session/host_session_manager.hpp"
#include "support/local_network.hpp"
#include "support/wait_for.hpp"

namespace host_test {

using namespace std::chrono_literals;

RootFixture::~RootFixture() { TearDown(); }

void RootFixture::TearDown() {
  if (!runtime_) return;
  // As the program ends: the root hears of it on the host thread, the host
  // thread ends, and then the root goes.
  if (root_) {
    onHost([this] { root_->hostWillTerminate(); });
    // The links it closes end on the host thread, as the program lets them
    // before it stops: a connection task still suspended when the thread
    // stops is never resumed, and never freed.
    testsupport::waitFor([&] { return onHost([this] { return root_->session().connectedPeers().empty(); }); }, 3s);
    std::this_thread::sleep_for(200ms);
  }
  runtime_->stop();
  root_.reset();
  runtime_.reset();
}

void RootFixture::runOnHost(const std::function<void()>& work) {
  std::promise<void> done;
  boost::asio::post(runtime_->executor(), [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

bool RootFixture::enterLocalNetwork() {
  auto address = testsupport::enterLocalNetwork();
  if (!address) return false;
  phoneAddress_ = *address;
  return true;
}

void RootFixture::startRoot(const std::string& defaults) {
  std::signal(SIGPIPE, SIG_IGN);
  port_ = listenOnFreePort();
  // Only what the test gives: no display, session or buses of the machine.
  for (const char* name : {"DISPLAY", "XDG_SESSION_ID", "WAYLAND_DISPLAY", "XAUTHORITY"})
    if (!environment_.contains(name)) ::unsetenv(name);
  for (const auto& [name, value] : environment_) ::setenv(name.c_str(), value.c_str(), 1);
  if (!defaults.empty()) {
    const auto file = platform::UserDefaults::standardFile();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << defaults;
  }
  // As the program does before it reads any store; the choice lives once
  // per process, and each test has a home of its own.
  security::KeychainStore::useSystemKeychain(
      std::make_shared<security::FileKeychain>(security::FileKeychain::standardRoot()));
  runtime_ = std::make_unique<platform::HostRuntime>("host");
  runtime_->start();
  onHost([this] { root_ = std::make_unique<host::CompositionRoot>(*runtime_, host::TestSettings::fromEnvironment()); });
}

std::unique_ptr<phone::TestPhone> RootFixture::connect(const phone::TestPhone::Identity& identity) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto phone = phone::TestPhone::connect(port_, identity, phoneAddress_)) return phone;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

std::unique_ptr<phone::TestPhone> RootFixture::connectTrusted(const phone::TestPhone::Identity& identity) {
  const auto mac = macIdentity();
  if (!mac || !trust(identity)) return nullptr;
  auto phone = connect(identity);
  if (!phone || !phone->authenticateSession(*mac).authenticated()) return nullptr;
  for (int i = 0; i < 20; ++i) {
    auto message = phone->receiveSealed(5s);
    if (!message) return nullptr;
    if (message->kind == protocol::MessageKind::macStatus) return phone;
  }
  return nullptr;
}

}  // namespace host_test
