#pragma once
// The host program as a child, as a user runs it: a temporary home with its
// keychain, a trusted test phone, a loopback port and the given X display,
// with its window or without. Its CPU time is read from its processor clock
// and its memory from /proc.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "security/keychain/file_keychain.hpp"
#include "support/child_process.hpp"
#include "support/loopback_port.hpp"
#include "support/phone/host_keychain.hpp"
#include "support/phone/test_phone.hpp"
#include "support/private_home.hpp"
#include "support/text_file.hpp"

namespace bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// User plus system time of the process, in seconds: from its processor
// clock, to the nanosecond (an idle window spends a few milliseconds a
// second, and /proc counts whole 10 ms ticks), else from /proc.
inline double cpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec spent{};
  if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &spent) == 0)
    return double(spent.tv_sec) + double(spent.tv_nsec) * 1e-9;
  const std::string text = testsupport::readText("/proc/" + std::to_string(pid) + "/stat");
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

inline double residentMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Where a process's resident memory lies, from /proc/<pid>/smaps, in MiB:
// each part's name and size, largest first. Pages of a library's file are
// told apart from what the process wrote (its heap, anonymous mappings and
// the copies it made of a library's pages).
inline std::vector<std::pair<std::string, double>> residentParts(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  auto part = [](const std::string& path) -> std::string {
    if (path.find("libLLVM") != std::string::npos) return "software GL: LLVM's code (file)";
    if (path.find("/dri/") != std::string::npos || path.find("libgallium") != std::string::npos)
      return "software GL: Mesa's driver (file)";
    if (path.find("libQt6") != std::string::npos || path.find("/qt6/") != std::string::npos)
      return "Qt's libraries (file)";
    if (path.find("mactavrin") != std::string::npos) return "the host program (file)";
    if (path.find("mesa_shader_cache") != std::string::npos) return "Mesa's shader cache (file)";
    if (path.empty() || path.front() == '[' || path.rfind("/memfd:", 0) == 0 || path.rfind("/SYSV", 0) == 0)
      return {};
    return "other libraries (file)";
  };
  std::map<std::string, double> kib;
  std::string current, line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line.front())) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode   path"
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, path;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, path);
      current = part(path);
      continue;
    }
    double value = 0;
    if (line.rfind("Rss:", 0) == 0) {
      value = std::stod(line.substr(4));
      kib[current.empty() ? "written: heap, anonymous, shared memory" : current] += value;
    } else if (line.rfind("Anonymous:", 0) == 0 && !current.empty()) {
      // A library's pages the process wrote (relocations, its data) are its own.
      value = std::stod(line.substr(10));
      kib[current] -= value;
      kib["written: heap, anonymous, shared memory"] += value;
    }
  }
  std::vector<std::pair<std::string, double>> parts;
  for (const auto& [name, size] : kib) parts.emplace_back(name, size / 1024.0);
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return parts;
}

// What a process pays for its memory, in MiB, from /proc/<pid>/smaps_rollup:
// the pages it wrote and holds alone (Private_Dirty, which no other process
// shares and the kernel cannot drop without swap), and its proportional set
// (Pss: each page divided among the processes that map it). Below 0 where
// the kernel does not say.
struct PrivateMemory {
  double privateDirty = -1;
  double proportional = -1;
};
inline PrivateMemory privateMemory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  PrivateMemory memory;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Private_Dirty:", 0) == 0) memory.privateDirty = std::stod(line.substr(14)) / 1024.0;
    if (line.rfind("Pss:", 0) == 0) memory.proportional = std::stod(line.substr(4)) / 1024.0;
  }
  return memory;
}

class HostUnderTest {
 public:
  enum class Window { shown, none };
  // `phones` trusted phones, each its own device and key, so that several can
  // hold sessions at once as a household's phones (or one phone's links) do.
  explicit HostUnderTest(const std::string& display, Window window = Window::shown, int phones = 1) {
    char name[] = "/tmp/session-bench-XXXXXX";
    root_ = ::mkdtemp(name);
    fs::create_directories(root_ / "home");
    keychain_ = std::make_shared<security::FileKeychain>(root_ / "data" / "MacTavrin" / "keychain");
    port_ = testsupport::freeLoopbackPort();
    auto environment = testsupport::privateHomeEnvironment(root_);
    environment["MACTAVRIN_LISTEN_PORT"] = std::to_string(port_);
    environment["DISPLAY"] = display;
    if (window == Window::none) environment["MACTAVRIN_NO_WINDOW"] = "1";
    mac_ = phone::macIdentityIn(keychain_);
    if (!mac_) return;
    phones_.resize(std::max(phones, 1));
    for (const auto& phone : phones_)
      if (!phone::trustIn(keychain_, phone)) return;
    // BENCH_HOST_PROGRAM runs another build of the host, for a before and after.
    const char* program = std::getenv("BENCH_HOST_PROGRAM");
    child_ = testsupport::Child::start({program && *program ? program : MACTAVRIN_PATH}, environment);
  }
  ~HostUnderTest() {
    child_.stop();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  pid_t pid() const { return child_.pid(); }
  bool started() const { return mac_.has_value() && child_.pid() > 0; }

  int phones() const { return int(phones_.size()); }
  // Phone `index` connects from its own loopback address (127.0.0.<index + 1>),
  // as phones on a network do: the host limits links per source.
  std::unique_ptr<phone::TestPhone> connect(int index = 0) {
    if (index == 0) return phone::TestPhone::connect(port_, phones_[0]);
    return phone::TestPhone::connect(port_, phones_[index], "127.0.0." + std::to_string(index + 1));
  }
  bool waitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto probe = connect()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // A complete session authentication; the phone stays connected.
  std::unique_ptr<phone::TestPhone> session(protocol::ChannelPurpose purpose, int index = 0) {
    auto phone = connect(index);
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
  std::vector<phone::TestPhone::Identity> phones_;
  std::optional<phone::KnownMac> mac_;
  testsupport::Child child_;
};

}  // namespace bench
