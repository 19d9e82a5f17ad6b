#pragma once
// One host per user. The first start holds a lock in a folder of the user's
// runtime folder that only the user can enter, and listens on a Unix socket
// beside it; a later start hands its one argument (a link, or nothing) to
// that host and leaves. Neither side trusts a peer of another user.
//
//   auto claim = platform::claimInstance(*platform::instanceFolder(), link, 2s);
//   if (claim && !claim->primary) return 0;              // handed over
//   auto server = platform::InstanceServer::start(executor, std::move(*claim->primary), open);
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/executor.hpp"

namespace platform {

enum class InstanceError {
  // No absolute $XDG_RUNTIME_DIR.
  noRuntimeFolder,
  // The folder is not a directory of this user's that only they can enter.
  unsafeFolder,
  lockFailed,
  socketFailed,
  // The running host took no hand-over within the limit.
  notAnswered,
  // The socket's listener is another user's process.
  foreignPeer,
  // The running host refused the hand-over's text.
  refused,
};
const char* describe(InstanceError error);

// The longest text a later start may hand over.
inline constexpr std::size_t instanceMessageLimit = 4096;

// The text a later start handed over: empty, or one argument. None when it
// is longer than the limit, not UTF-8 or holds a control character.
std::optional<std::string> decodeInstanceMessage(std::string_view bytes);

// $XDG_RUNTIME_DIR/MacTavrin; none without an absolute runtime folder.
std::optional<std::filesystem::path> instanceFolder();

// The first start's lock and listening socket, for the life of the process.
class PrimaryInstance {
 public:
  PrimaryInstance(std::filesystem::path socketPath, int lockFD, int listenFD);
  PrimaryInstance(PrimaryInstance&& other) noexcept;
  PrimaryInstance& operator=(PrimaryInstance&&) = delete;
  PrimaryInstance(const PrimaryInstance&) = delete;
  // The socket goes before the lock, so a host starting next never finds
  // its fresh socket removed by this one.
  ~PrimaryInstance();
  // Hands the listening socket to its server.
  int releaseListener();

 private:
  std::filesystem::path socketPath_;
  int lockFD_ = -1;
  int listenFD_ = -1;
};

struct InstanceClaim {
  // This process is the user's host; none when the running one took the
  // text.
  std::optional<PrimaryInstance> primary;
};

// How a start claims: a start of its own hands over to a running host; the
// start a host made of itself before it ends waits for that host to go.
enum class ClaimMode { handOver, succeed };

// Makes `folder` (mode 0700) when missing, then either takes the lock (a
// socket left by a dead host is replaced) or hands `message` to the host
// that holds it, waiting at most `limit` for its answer (or, to succeed
// it, for its lock).
std::expected<InstanceClaim, InstanceError> claimInstance(const std::filesystem::path& folder,
                                                          std::string_view message,
                                                          std::chrono::milliseconds limit,
                                                          ClaimMode mode = ClaimMode::handOver);

// The environment variable by which a host's own restart says it succeeds
// that host.
inline constexpr const char* succeedingVariable = "MACTAVRIN_SUCCEEDS_HOST";

// The running host's side: each connection of this user's processes is read
// (bounded, for at most a few seconds), answered and handed to `handler` on
// `executor`. Connections of another user are closed unread.
class InstanceServer : public std::enable_shared_from_this<InstanceServer> {
 public:
  using Handler = std::function<void(std::string message)>;
  static std::shared_ptr<InstanceServer> start(Executor executor, PrimaryInstance& primary, Handler handler);
  ~InstanceServer();
  // Any thread; stops accepting.
  void stop();

  struct Impl;
  explicit InstanceServer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
