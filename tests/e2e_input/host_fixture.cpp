#include "e2e_input/host_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "security/identity.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"

namespace e2e_input {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool bindable(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A port for a host to listen on, below the kernel's ephemeral range: a port
// from that range, free now, can be taken as the source port of any test's
// outgoing connection before the host binds it.
std::uint16_t freeLoopbackPort() {
  int ephemeralLow = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeralLow;
  static thread_local std::mt19937 pick(std::random_device{}());
  if (ephemeralLow > 12000) {
    std::uniform_int_distribution<int> ports(10000, ephemeralLow - 1);
    for (int attempt = 0; attempt < 64; ++attempt)
      if (const auto port = std::uint16_t(ports(pick)); bindable(port)) return port;
  }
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

}  // namespace

HostChild::HostChild(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment,
                     const fs::path& output) {
  std::vector<std::string> env;
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test killed on its time limit takes its host along rather than
    // leaving it to load the machine.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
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

HostChild::~HostChild() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void HostChild::signal(int number) const { ::kill(pid_, number); }

std::optional<int> HostChild::wait(std::chrono::milliseconds limit) {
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

HostFixture::HostFixture() {
  char name[] = "/tmp/e2e-input-XXXXXX";
  root_ = ::mkdtemp(name);
  environment_ = {
      {"HOME", (root_ / "home").string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      // Unless a test gives private buses, there are none.
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root_ / "no-system-bus").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-session-bus").string()},
      {"PATH", "/usr/bin:/bin"},
      // The host shares its X server with the test's own windows and
      // pictures; it keeps its window closed unless a test opens it.
      {"MACTAVRIN_NO_WINDOW", "1"},
  };
  // A ThreadSanitizer run's suppressions (of reports from libraries) hold
  // for the host program the test starts too.
  if (const char* tsan = std::getenv("TSAN_OPTIONS")) {
    const std::string options(tsan);
    if (const auto at = options.find("suppressions="); at != std::string::npos)
      environment_["TSAN_OPTIONS"] = options.substr(at, options.find(' ', at) - at);
  }
  // An AddressSanitizer + UndefinedBehaviorSanitizer run's options hold for
  // the host too, so that its reports land where the run looks for them and
  // not in the host's log, which goes with this fixture's folder.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* options = std::getenv(name)) environment_[name] = options;
  fs::create_directories(root_ / "home");
  keychain_ = std::make_shared<security::FileKeychain>(root_ / "data" / "MacTavrin" / "keychain");
}

HostFixture::~HostFixture() {
  if (host_) {
    host_->signal(SIGTERM);
    host_->wait(5s);
    host_.reset();
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string HostFixture::log() const {
  std::ifstream in(root_ / "host.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HostFixture::stopsCleanly() {
  if (!host_) return false;
  host_->signal(SIGTERM);
  const auto status = host_->wait(6s);
  host_.reset();
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::optional<phone::KnownMac> HostFixture::macIdentity() {
  security::KeychainIdentityItemStore identities(
      security::KeychainStore(std::string(security::identityService), std::nullopt, keychain_));
  auto identity = security::LocalIdentity::load(identities);
  if (!identity) return std::nullopt;
  return phone::KnownMac{identity->deviceID, identity->publicKey()};
}

bool HostFixture::trust(const phone::TestPhone::Identity& phone) {
  security::TrustedDeviceStore store(
      security::KeychainStore(std::string(security::trustedDevicesService), std::nullopt, keychain_));
  security::PairedDeviceRecord record;
  record.id = phone.deviceID;
  record.name = phone.name;
  record.model = phone.model;
  record.publicKey = phone.key.publicKeyRaw();
  return store.save(record).has_value();
}

std::uint16_t HostFixture::listenOnFreePort() {
  const auto port = freeLoopbackPort();
  environment_["MACTAVRIN_LISTEN_PORT"] = std::to_string(port);
  return port;
}

std::unique_ptr<HostChild> HostFixture::start(const std::vector<std::string>& extra) {
  std::vector<std::string> arguments{MACTAVRIN_PATH};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return std::make_unique<HostChild>(arguments, environment_, root_ / "host.log");
}

std::unique_ptr<phone::TestPhone> HostFixture::connectWhenListening(std::uint16_t port,
                                                                    const phone::TestPhone::Identity& identity) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto phone = phone::TestPhone::connect(port, identity)) return phone;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

std::unique_ptr<phone::TestPhone> HostFixture::startAndAuthenticate() {
  const auto mac = macIdentity();
  if (!mac) return nullptr;
  phone::TestPhone::Identity phoneIdentity;
  if (!trust(phoneIdentity)) return nullptr;
  const auto port = listenOnFreePort();
  host_ = start();

  auto phone = connectWhenListening(port, phoneIdentity);
  if (!phone) return nullptr;
  if (!phone->authenticateSession(*mac).authenticated()) return nullptr;
  // The control link is admitted once the first status arrives.
  for (int i = 0; i < 20; ++i) {
    auto message = phone->receiveSealed(5s);
    if (!message) return nullptr;
    firstKinds_.push_back(message->kind);
    if (message->kind == protocol::MessageKind::macStatus) {
      firstStatus_ = *message->payloadAs<protocol::MacStatusPayload>();
      return phone;
    }
  }
  return nullptr;
}

}  // namespace e2e_input
