// One host per user: the hand-over's text decoding, a later start handing
// its link to the running host, a dead host's socket taken over, folders
// that are not the user's own refused, another user's connection and an
// oversized text never reaching the host, and a restart waiting for the
// host it succeeds.
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::InstanceError;

TEST(InstanceMessage, OnlyBoundedPrintableUTF8TextIsHandedOver) {
  struct Case {
    std::string bytes;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"", true},
      {"mactavrin://auth-callback?code=abc", true},
      {"mactavrin://auth-callback#access_token=é", true},
      {std::string(platform::instanceMessageLimit, 'a'), true},
      {std::string(platform::instanceMessageLimit + 1, 'a'), false},
      {"mactavrin://a\nb", false},
      {"mactavrin://a\rb", false},
      {std::string("mactavrin://a\0b", 15), false},
      {"mactavrin://a\x7f", false},
      {"mactavrin://\xff\xfe", false},
      {"mactavrin://\xc3", false},
  };
  for (const auto& c : cases) {
    const auto decoded = platform::decodeInstanceMessage(c.bytes);
    EXPECT_EQ(decoded.has_value(), c.accepted) << c.bytes.substr(0, 40);
    if (decoded) {
      EXPECT_EQ(*decoded, c.bytes);
    }
  }
}

class SingleInstance : public ::testing::Test {
 protected:
  SingleInstance() {
    char name[] = "/tmp/single-instance-XXXXXX";
    root_ = ::mkdtemp(name);
    folder_ = root_ / "MacTavrin";
    thread_ = std::thread([this] { context_.run(); });
  }
  ~SingleInstance() override {
    if (server_) server_->stop();
    work_.reset();
    thread_.join();
    server_.reset();
    primary_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // This process as the running host, its hand-overs collected.
  void becomeHost() {
    auto claim = platform::claimInstance(folder_, "", 2s);
    ASSERT_TRUE(claim) << platform::describe(claim.error());
    ASSERT_TRUE(claim->primary);
    primary_.emplace(std::move(*claim->primary));
    server_ = platform::InstanceServer::start(context_.get_executor(), *primary_, [this](std::string message) {
      std::lock_guard guard(lock_);
      received_.push_back(std::move(message));
    });
  }
  std::vector<std::string> received() {
    std::lock_guard guard(lock_);
    return received_;
  }

  fs::path root_;
  fs::path folder_;
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  std::thread thread_;
  std::optional<platform::PrimaryInstance> primary_;
  std::shared_ptr<platform::InstanceServer> server_;
  std::mutex lock_;
  std::vector<std::string> received_;
};

TEST_F(SingleInstance, ALaterStartHandsItsTextToTheRunningHost) {
  becomeHost();
  struct stat info{};
  ASSERT_EQ(::lstat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((folder_ / "instance.socket").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "nobody else may even connect";

  for (const std::string text : {"mactavrin://auth-callback?code=abc", ""}) {
    auto later = platform::claimInstance(folder_, text, 2s);
    ASSERT_TRUE(later) << platform::describe(later.error());
    EXPECT_FALSE(later->primary) << "a second host would share the stores";
  }
  EXPECT_EQ(received(), (std::vector<std::string>{"mactavrin://auth-callback?code=abc", ""}));
}

TEST_F(SingleInstance, TheSocketOfADeadHostIsTakenOver) {
  // A host that ended without a word leaves its socket with nobody behind it.
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder_ / "instance.socket").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
  }
  becomeHost();
  auto later = platform::claimInstance(folder_, "mactavrin://auth-callback", 2s);
  ASSERT_TRUE(later) << platform::describe(later.error());
  EXPECT_FALSE(later->primary);
  EXPECT_EQ(received(), std::vector<std::string>{"mactavrin://auth-callback"});
}

TEST_F(SingleInstance, AFolderThatIsNotTheUsersOwnIsNeverUsed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases{
      {"open to the group", [](const fs::path& f) { ::mkdir(f.c_str(), 0750); ::chmod(f.c_str(), 0750); }},
      {"open to everybody", [](const fs::path& f) { ::mkdir(f.c_str(), 0777); ::chmod(f.c_str(), 0777); }},
      {"a link to a folder", [this](const fs::path& f) {
         fs::create_directory(root_ / "elsewhere");
         ::chmod((root_ / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(root_ / "elsewhere", f);
       }},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    c.make(folder_);
    auto claim = platform::claimInstance(folder_, "", 1s);
    ASSERT_FALSE(claim) << c.name;
    EXPECT_EQ(claim.error(), InstanceError::unsafeFolder) << c.name;
  }
  EXPECT_EQ(platform::claimInstance("relative/MacTavrin", "", 1s).error(), InstanceError::noRuntimeFolder);
}

TEST_F(SingleInstance, AnOversizedTextIsRefusedAndNotHandedOn) {
  becomeHost();
  auto later = platform::claimInstance(folder_, std::string(platform::instanceMessageLimit + 1, 'a'), 3s);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), InstanceError::refused);
  // A silent connection is dropped in time and the next one is heard.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (folder_ / "instance.socket").c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto next = platform::claimInstance(folder_, "mactavrin://auth-callback", 10s);
  ::close(silent);
  ASSERT_TRUE(next) << platform::describe(next.error());
  EXPECT_EQ(received(), std::vector<std::string>{"mactavrin://auth-callback"});
}

TEST_F(SingleInstance, AnotherUsersConnectionIsClosedUnread) {
  if (::getuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_TRUE(nobody);
  becomeHost();
  // Open the way to the socket so that the other user can reach it at all.
  ::chmod(root_.c_str(), 0755);
  ::chmod(folder_.c_str(), 0711);
  ::chmod((folder_ / "instance.socket").c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder_ / "instance.socket").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    const char text[] = "mactavrin://auth-callback?code=stolen";
    (void)::send(fd, text, sizeof text - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char answer = 0;
    // Closed with no answer.
    ::_exit(::recv(fd, &answer, 1, 0) == 1 ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The host still hears its own user, and only them.
  ::chmod(folder_.c_str(), 0700);
  auto later = platform::claimInstance(folder_, "", 2s);
  ASSERT_TRUE(later) << platform::describe(later.error());
  EXPECT_EQ(received(), std::vector<std::string>{""});
}

TEST_F(SingleInstance, AHostsOwnRestartWaitsForItAndThenRuns) {
  becomeHost();
  auto waiting = std::async(std::launch::async, [this] {
    return platform::claimInstance(folder_, "", 10s, platform::ClaimMode::succeed);
  });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "it never hands itself to the host it succeeds";
  server_->stop();
  server_.reset();
  primary_.reset();
  auto claim = waiting.get();
  ASSERT_TRUE(claim) << platform::describe(claim.error());
  EXPECT_TRUE(claim->primary);
  EXPECT_TRUE(received().empty());
}

TEST_F(SingleInstance, ALinkIsNeverHandedToAnotherUsersListener) {
  if (::getuid() != 0) GTEST_SKIP() << "listening as another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_TRUE(nobody);
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  // The lock is held, as by a running host.
  const int lock = ::open((folder_ / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // Another user's listener where the host's socket should be.
  const auto outside = root_ / "outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
  ::chmod(outside.c_str(), 0777);
  ::chmod(root_.c_str(), 0755);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (outside / "socket").c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(11);
    ::chmod((outside / "socket").c_str(), 0777);
    (void)::write(ready[1], "r", 1);
    // Whatever connects is read and answered, as a listener after the
    // link would.
    const int peer = ::accept(fd, nullptr, nullptr);
    char buffer[256];
    const auto n = ::read(peer, buffer, sizeof buffer);
    (void)::write(peer, "y", 1);
    ::_exit(n > 0 ? 20 : 0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(::rename((outside / "socket").c_str(), (folder_ / "instance.socket").c_str()), 0);
  auto claim = platform::claimInstance(folder_, "mactavrin://auth-callback?code=secret", 2s);
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), InstanceError::foreignPeer);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 20) << "the link reached the other user";
  ::close(lock);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
