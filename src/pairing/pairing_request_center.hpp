#pragma once
// The conversation with the Mac user about a phone that asks to pair: the
// request gate admits it, the prompt is published for the window, the Mac
// user accepts or declines within the prompt time, and the waiting pairing
// flows get the answer. Lives on the host thread; every call is made there.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_rejections.hpp"
#include "pairing/pairing_request_gate.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/uuid.hpp"

namespace pairing {

class PairingRequestCenter {
 public:
  struct Request {
    protocol::Uuid id;
    std::string deviceName;
    std::string deviceModel;
    bool operator==(const Request&) const = default;
  };

  // What the window shows: a prompt, or the code for an accepted phone.
  struct Phase {
    enum class Kind { asking, showingCode };
    Kind kind = Kind::asking;
    Request request;

    static Phase asking(Request r) { return {Kind::asking, std::move(r)}; }
    static Phase showingCode(Request r) { return {Kind::showingCode, std::move(r)}; }
    const protocol::Uuid& id() const { return request.id; }
    bool operator==(const Phase&) const = default;
  };

  // Ends a phone's attempt with the reason the phone is told.
  using EndAttempt = std::function<void(PairingRejection)>;

  // The limits the host passes: 3 prompts per 60 s, 60 s cool-down, 120 s to answer.
  static constexpr PairingRequestGate::Limits hostLimits{};

  // `bringMainWindowForward` runs each time a request puts a new prompt on
  // show. The prompt timer runs on `hostExecutor`, sleeping on `timers`'
  // uptime clock; request times come from the coordinator's clock.
  PairingRequestCenter(PairingCoordinator& coordinator, platform::Executor hostExecutor, platform::Timers& timers,
                       std::function<void()> bringMainWindowForward, PairingRequestGate::Limits limits = hostLimits);
  // Waiting flows are answered false.
  ~PairingRequestCenter();
  PairingRequestCenter(const PairingRequestCenter&) = delete;
  PairingRequestCenter& operator=(const PairingRequestCenter&) = delete;

  PairingRequestGate::Decision requestPairing(const protocol::Uuid& device, std::string deviceName,
                                              std::string deviceModel, EndAttempt endAttempt);
  // True when the phone may go on to prove the code. Suspends while the Mac
  // user is being asked about this phone; a cancelled wait answers false.
  boost::asio::awaitable<bool> answer(protocol::Uuid device);
  // The phone's attempt ended while it may be the one asked about.
  void withdraw(const protocol::Uuid& device);
  bool mayPairWithoutAsking(const protocol::Uuid& device) const;

  // The Mac user's buttons on the prompt.
  void accept();
  void decline();
  // Cancel on the code screen; only outside asking.
  void dismiss();

  const Published<std::optional<Phase>>& phase() const { return phase_; }
  const PairingRequestGate& gate() const { return gate_; }

 private:
  struct Waiter;

  bool isAsking(const protocol::Uuid& device) const;
  void addWaiter(const protocol::Uuid& device, std::shared_ptr<Waiter> waiter);
  // Not a coroutine: the initiation is built here, outside any co_await
  // expression, which g++ 12 can destroy twice.
  boost::asio::awaitable<bool> waitForAnswer(protocol::Uuid device);
  void resumeWaiters(const protocol::Uuid& device, bool answer);
  void startPromptTimer(const protocol::Uuid& device);
  void cancelPromptTimer();
  boost::asio::awaitable<void> promptTimer(std::weak_ptr<bool> alive, std::uint64_t generation,
                                           protocol::Uuid device);
  void endAsking(const protocol::Uuid& device, PairingRejection rejection);
  void codeChanged(const std::optional<std::string>& code);

  PairingCoordinator& coordinator_;
  platform::Executor hostExecutor_;
  platform::Timers& timers_;
  std::function<void()> bringMainWindowForward_;
  Published<std::optional<Phase>> phase_;
  PairingRequestGate gate_;
  std::unordered_map<protocol::Uuid, EndAttempt> endAttempt_;
  std::unordered_map<protocol::Uuid, std::vector<std::shared_ptr<Waiter>>> answerWaiters_;
  platform::TaskHandle timeout_;
  std::uint64_t timerGeneration_ = 0;
  // Held weakly by the prompt timer.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Published<std::optional<std::string>>::Subscription codeWatch_;
};

}  // namespace pairing
