#pragma once
// The power helper daemon over the system bus. Before every call the bus
// daemon must report the helper's name as owned by the required user (root),
// and the call then goes to that very unique name, so a name taken over in
// between is not trusted. Calls run in order on a worker thread of their
// own, each bounded by a time limit.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/lid_closed_session.hpp"
#include "app/power_helper_peer.hpp"
#include "platform/linux/system_dbus/bus_connection.hpp"

namespace platform::system_dbus {

enum class PowerHelperError { unconfigured, cannotConnect, notRunning, untrustedPeer, callFailed, badReply, timedOut };
const char* describe(PowerHelperError error);

class PowerHelperClient final : public app::PowerHelperConnection {
 public:
  // The object path follows from the bus name ("a.b.c" serves "/a/b/c"); the
  // interface is the bus name itself.
  static constexpr const char* requestSessionMethod = "RequestSession";  // (b external display) -> (x, d)
  static constexpr const char* stopSessionMethod = "StopSession";        // (b external display) -> (b)
  static std::string objectPath(const std::string& busName);

  // `busAddress` none: the machine's system bus. Tests pass a private bus.
  explicit PowerHelperClient(std::optional<app::PowerHelper::Requirement> requirement = app::PowerHelper::requirement(),
                             std::optional<std::string> busAddress = std::nullopt,
                             std::chrono::milliseconds timeout = std::chrono::seconds(3));
  ~PowerHelperClient() override;
  PowerHelperClient(const PowerHelperClient&) = delete;
  PowerHelperClient& operator=(const PowerHelperClient&) = delete;

  void requestSession(bool externalDisplay,
                      std::function<void(std::expected<app::PowerHelperReply, std::string>)> done) override;
  void stopSession(bool externalDisplay, std::function<void(std::expected<void, std::string>)> done) override;
  std::expected<void, std::string> stopSessionAndWait(bool externalDisplay) override;

 private:
  using Job = std::function<void()>;
  void post(Job job);
  void run();
  // The helper's unique name once the bus daemon vouches for its owner.
  std::expected<std::string, PowerHelperError> checkedPeer();
  std::expected<app::PowerHelperReply, PowerHelperError> call(const char* method, bool externalDisplay);

  std::optional<app::PowerHelper::Requirement> requirement_;
  std::optional<std::string> busAddress_;
  std::chrono::milliseconds timeout_;
  Bus bus_;               // worker thread only
  std::string lastPeer_;  // worker thread only
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace platform::system_dbus
