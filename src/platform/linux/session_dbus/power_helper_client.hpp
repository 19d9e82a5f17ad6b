#pragma once
// The power helper daemon over the system bus. Calls run on a worker thread
// of their own, each bounded by a time limit, and go only to a bus peer that
// passes the peer check.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/lid_closed_session.hpp"

struct sd_bus;

namespace platform::session_dbus {

inline constexpr const char* powerHelperBusName = "dev.tavrin.brennix.powerhelper";
inline constexpr const char* powerHelperObjectPath = "/dev/tavrin/brennix/powerhelper";
inline constexpr const char* powerHelperInterface = "dev.tavrin.brennix.PowerHelper";

class DbusPowerHelperConnection final : public app::PowerHelperConnection {
 public:
  // The helper is a system daemon: its bus name must be owned by root.
  using PeerCheck = std::function<bool(uid_t ownerUid)>;
  static bool ownedBySystem(uid_t uid) { return uid == 0; }

  // `busAddress` none: the system bus. Tests pass a private bus.
  explicit DbusPowerHelperConnection(std::optional<std::string> busAddress = std::nullopt,
                                     PeerCheck peerCheck = ownedBySystem,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(3));
  ~DbusPowerHelperConnection() override;
  DbusPowerHelperConnection(const DbusPowerHelperConnection&) = delete;
  DbusPowerHelperConnection& operator=(const DbusPowerHelperConnection&) = delete;

  void requestSession(bool externalDisplay,
                      std::function<void(std::expected<app::PowerHelperReply, std::string>)> done) override;
  void stopSession(bool externalDisplay, std::function<void(std::expected<void, std::string>)> done) override;
  std::expected<void, std::string> stopSessionAndWait(bool externalDisplay) override;

 private:
  using Job = std::function<void()>;
  void post(Job job);
  void run();
  // The helper's unique name after the peer check; an error text otherwise.
  std::expected<std::string, std::string> checkedPeer();
  std::expected<app::PowerHelperReply, std::string> call(const char* method, bool externalDisplay);

  std::optional<std::string> busAddress_;
  PeerCheck peerCheck_;
  std::chrono::milliseconds timeout_;
  sd_bus* bus_ = nullptr;  // worker thread only
  std::string lastPeer_;   // worker thread only
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace platform::session_dbus
