// The host program as a child, as a user runs it, with the test phone
// reaching it over loopback: complete authenticated sessions through its
// listener (connect, hello, key exchange, both signatures, finished) per
// second of the host's own CPU time, read from /proc/<pid>/stat; and the
// host's resident memory idle, with a phone's control link, and streaming a
// changing 1920x1080 screen to the phone's video link.
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "security/identity.hpp"
#include "security/keychain/file_keychain.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"
#include "side_by_side.hpp"
#include "support/child_process.hpp"
#include "support/phone/test_phone.hpp"
#include "support/xvfb.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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

// User plus system time of the process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stod(field);
    if (index == 15) stime = std::stod(field);
  }
  return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double residentMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

class HostUnderTest {
 public:
  explicit HostUnderTest(const std::string& display) {
    char name[] = "/tmp/session-bench-XXXXXX";
    root_ = ::mkdtemp(name);
    fs::create_directories(root_ / "home");
    keychain_ = std::make_shared<security::FileKeychain>(root_ / "data" / "MacTavrin" / "keychain");
    port_ = freeLoopbackPort();
    std::map<std::string, std::string> environment{
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root_ / "no-system-bus").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-session-bus").string()},
        {"MACTAVRIN_LISTEN_PORT", std::to_string(port_)},
        {"DISPLAY", display},
    };
    security::KeychainIdentityItemStore identities(
        security::KeychainStore(std::string(security::identityService), std::nullopt, keychain_));
    auto identity = security::LocalIdentity::load(identities);
    if (!identity) return;
    mac_ = phone::KnownMac{identity->deviceID, identity->publicKey()};
    security::TrustedDeviceStore store(
        security::KeychainStore(std::string(security::trustedDevicesService), std::nullopt, keychain_));
    security::PairedDeviceRecord record;
    record.id = phone_.deviceID;
    record.name = phone_.name;
    record.model = phone_.model;
    record.publicKey = phone_.key.publicKeyRaw();
    if (!store.save(record)) return;
    child_ = testsupport::Child::start({MACTAVRIN_PATH}, environment);
  }
  ~HostUnderTest() {
    child_.stop();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  pid_t pid() const { return child_.pid(); }
  bool started() const { return mac_.has_value() && child_.pid() > 0; }

  std::unique_ptr<phone::TestPhone> connect() { return phone::TestPhone::connect(port_, phone_); }
  bool waitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto probe = connect()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // A complete session authentication; the phone stays connected.
  std::unique_ptr<phone::TestPhone> session(protocol::ChannelPurpose purpose) {
    auto phone = connect();
    if (!phone) return nullptr;
    phone::TestPhone::SessionOptions options;
    options.purpose = purpose;
    if (!phone->authenticateSession(*mac_, options).authenticated()) return nullptr;
    return phone;
  }
  std::unique_ptr<phone::TestPhone> controlLink() {
    auto phone = session(protocol::ChannelPurpose::control);
    for (int i = 0; phone && i < 20; ++i) {
      auto message = phone->receiveSealed(5s);
      if (!message) return nullptr;
      if (message->kind == protocol::MessageKind::macStatus) return phone;
    }
    return nullptr;
  }

 private:
  fs::path root_;
  std::shared_ptr<security::FileKeychain> keychain_;
  std::uint16_t port_ = 0;
  phone::TestPhone::Identity phone_;
  std::optional<phone::KnownMac> mac_;
  testsupport::Child child_;
};

// A moving block over the whole screen, not paced to any display rate.
void animate(const std::string& display, const std::atomic<bool>& drawing) {
  Display* painter = XOpenDisplay(display.c_str());
  if (!painter) return;
  GC gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
  for (int step = 0; drawing.load(); ++step) {
    XSetForeground(painter, gc, 0x203040);
    XFillRectangle(painter, DefaultRootWindow(painter), gc, 0, 0, 1920, 1080);
    XSetForeground(painter, gc, 0xf0c020);
    XFillRectangle(painter, DefaultRootWindow(painter), gc, (step * 23) % 1700, 300, 220, 220);
    XSync(painter, False);
    std::this_thread::sleep_for(7ms);
  }
  XFreeGC(painter, gc);
  XCloseDisplay(painter);
}

}  // namespace

int main() {
  testsupport::Xvfb xvfb({1920, 1080});
  if (!xvfb.running()) {
    std::puts("SKIP session_bench: Xvfb did not start");
    return 0;
  }
  HostUnderTest host(xvfb.name());
  if (!host.started() || !host.waitUntilListening()) {
    std::puts("SKIP session_bench: the host did not start listening");
    return 0;
  }
  std::this_thread::sleep_for(2s);
  bench::figure("host_rss_idle", residentMiB(host.pid()), "MiB");

  // Sessions one after another, each closed before the next.
  const int rounds = std::getenv("SESSION_BENCH_ROUNDS") ? std::atoi(std::getenv("SESSION_BENCH_ROUNDS")) : 5;
  constexpr int perRound = 300;
  std::vector<double> perCpuSecond, perWallSecond;
  for (int round = 0; round < rounds; ++round) {
    const double cpuBefore = cpuSeconds(host.pid());
    const auto wallBefore = std::chrono::steady_clock::now();
    int done = 0;
    for (int i = 0; i < perRound; ++i) {
      auto phone = host.session(protocol::ChannelPurpose::control);
      if (!phone) break;
      phone->close();
      ++done;
    }
    const double cpu = cpuSeconds(host.pid()) - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    if (done < perRound) {
      std::printf("SKIP sessions: only %d of %d authenticated\n", done, perRound);
      break;
    }
    if (cpu > 0) perCpuSecond.push_back(done / cpu);
    perWallSecond.push_back(done / wall);
  }
  bench::figure("sessions_per_host_cpu_second", bench::median(perCpuSecond), "sessions");
  bench::figure("sessions_per_wall_second", bench::median(perWallSecond), "sessions");

  auto control = host.controlLink();
  if (!control) {
    std::puts("SKIP memory with a phone: no control link");
    return 0;
  }
  std::this_thread::sleep_for(2s);
  bench::figure("host_rss_with_phone", residentMiB(host.pid()), "MiB");

  std::atomic<bool> drawing = true;
  std::thread artist([&] { animate(xvfb.name(), drawing); });
  auto video = host.session(protocol::ChannelPurpose::video);
  int frames = 0;
  double peak = 0;
  const auto until = std::chrono::steady_clock::now() + 8s;
  while (video && std::chrono::steady_clock::now() < until) {
    auto message = video->receiveSealed(1s);
    if (message && message->kind == protocol::MessageKind::videoFrame) {
      ++frames;
      if (const auto* frame = message->payloadAs<protocol::VideoFramePayload>())
        video->sendSealed(protocol::ProtocolMessage::videoAck({frame->sequence}));
    }
    peak = std::max(peak, residentMiB(host.pid()));
  }
  drawing = false;
  artist.join();
  if (frames == 0) std::puts("SKIP streaming memory: no video frames");
  else bench::figure("host_rss_streaming_1080p", peak, "MiB");
  return 0;
}
