// The host program as a whole: started with a temporary home and no display
// or buses, it listens on loopback, lets a trusted phone authenticate, pushes
// the Mac's status and ends cleanly on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "security/identity.hpp"
#include "security/keychain/file_keychain.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"
#include "support/phone/test_phone.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::uint16_t freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with the given environment only; its output goes to a file.
class Child {
 public:
  Child(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment,
        const fs::path& output) {
    std::vector<std::string> env;
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<char*> argv, envp;
      for (auto& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void signal(int number) const { ::kill(pid_, number); }
  // The wait status once the child ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class HostProcess : public ::testing::Test {
 protected:
  HostProcess() {
    char name[] = "/tmp/e2e-host-XXXXXX";
    root_ = ::mkdtemp(name);
    environment_ = {
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        // No bus at all: the host has to run on without one.
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root_ / "no-system-bus").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-session-bus").string()},
        {"PATH", "/usr/bin:/bin"},
    };
    fs::create_directories(root_ / "home");
    keychain_ = std::make_shared<security::FileKeychain>(root_ / "data" / "MacTavrin" / "keychain");
  }
  ~HostProcess() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // This Mac's identity, made the way the host makes it, in its keychain.
  phone::KnownMac macIdentity() {
    security::KeychainIdentityItemStore store(
        security::KeychainStore(std::string(security::identityService), std::nullopt, keychain_));
    auto identity = security::LocalIdentity::load(store);
    EXPECT_TRUE(identity.has_value());
    return {identity->deviceID, identity->publicKey()};
  }

  void trust(const phone::TestPhone::Identity& phone) {
    security::TrustedDeviceStore store(
        security::KeychainStore(std::string(security::trustedDevicesService), std::nullopt, keychain_));
    security::PairedDeviceRecord record;
    record.id = phone.deviceID;
    record.name = phone.name;
    record.model = phone.model;
    record.publicKey = phone.key.publicKeyRaw();
    ASSERT_TRUE(store.save(record).has_value());
  }

  std::unique_ptr<Child> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{MACTAVRIN_PATH};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(arguments, environment_, output());
  }

  // The first phone connection once the host listens.
  std::unique_ptr<phone::TestPhone> connectWhenListening(std::uint16_t port, phone::TestPhone::Identity identity) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto phone = phone::TestPhone::connect(port, identity)) return phone;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  fs::path output() const { return root_ / "host.log"; }

  fs::path root_;
  std::map<std::string, std::string> environment_;
  std::shared_ptr<security::FileKeychain> keychain_;
};

TEST_F(HostProcess, TrustedPhoneAuthenticatesGetsTheStatusAndTheHostEndsOnSigterm) {
  const auto mac = macIdentity();
  phone::TestPhone::Identity identity;
  trust(identity);
  const auto port = freeLoopbackPort();
  environment_["MACTAVRIN_LISTEN_PORT"] = std::to_string(port);
  auto host = start();

  auto phone = connectWhenListening(port, identity);
  ASSERT_TRUE(phone) << readFile(output());
  auto exchange = phone->authenticateSession(mac);
  ASSERT_TRUE(exchange.ack && exchange.ack->accepted) << readFile(output());
  EXPECT_EQ(exchange.ack->deviceID, mac.id);
  ASSERT_TRUE(exchange.authenticated()) << exchange.reason() << "\n" << readFile(output());

  bool gotStatus = false;
  for (int i = 0; i < 20 && !gotStatus; ++i) {
    auto message = phone->receiveSealed(5s);
    if (!message) break;
    gotStatus = message->kind == protocol::MessageKind::macStatus;
  }
  EXPECT_TRUE(gotStatus) << readFile(output());

  host->signal(SIGTERM);
  auto status = host->wait(5s);
  ASSERT_TRUE(status) << "the host did not end within 5 s\n" << readFile(output());
  ASSERT_TRUE(WIFEXITED(*status)) << readFile(output());
  EXPECT_EQ(WEXITSTATUS(*status), 0) << readFile(output());
  EXPECT_TRUE(phone->waitForClose(2s));
  // It said what it runs without.
  const auto log = readFile(output());
  EXPECT_NE(log.find("The system bus is unavailable"), std::string::npos) << log;
}

TEST_F(HostProcess, AStrangerIsRefusedAndSigintEndsTheHostToo) {
  const auto mac = macIdentity();
  const auto port = freeLoopbackPort();
  environment_["MACTAVRIN_LISTEN_PORT"] = std::to_string(port);
  auto host = start();

  auto phone = connectWhenListening(port, phone::TestPhone::Identity{});
  ASSERT_TRUE(phone) << readFile(output());
  auto exchange = phone->authenticateSession(mac);
  ASSERT_TRUE(exchange.ack);
  EXPECT_FALSE(exchange.ack->accepted);
  EXPECT_EQ(exchange.ack->reason, "v2.phone_not_recognized");

  host->signal(SIGINT);
  auto status = host->wait(5s);
  ASSERT_TRUE(status) << readFile(output());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << readFile(output());
}

// Xvfb on a display number it picks itself, gone with the object.
class PrivateXvfb {
 public:
  PrivateXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    std::string number;
    while (::poll(&ready, 1, 10'000) == 1) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST_F(HostProcess, ProbeModeAnswersOneByteAndNeverListens) {
  const auto port = freeLoopbackPort();
  environment_["MACTAVRIN_LISTEN_PORT"] = std::to_string(port);
  PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty());

  struct Case {
    bool display;
    std::string answer;
  };
  for (const auto& c : {Case{false, "0"}, Case{true, "1"}}) {
    SCOPED_TRACE(c.display ? "with a display" : "without a display");
    if (c.display) environment_["DISPLAY"] = xvfb.display();
    else environment_.erase("DISPLAY");
    auto probe = start({"--probe-screen-recording"});
    auto status = probe->wait(5s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(readFile(output()), c.answer);
    EXPECT_FALSE(phone::TestPhone::connect(port)) << "the probe listened";
  }
  // The probe built nothing: no identity was made.
  EXPECT_FALSE(fs::exists(root_ / "data" / "MacTavrin" / "keychain" / "default" / "com.sorvell.identity"));
}

}  // namespace
