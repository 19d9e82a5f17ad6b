#pragma once
// How the authenticator reaches the Mac's pairing state: the code with its
// lifetime and lock-out, and the prompt that asks the Mac user about a phone.
// The implementation runs every operation on the host thread.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_failure.hpp"
#include "pairing/pairing_rejections.hpp"
#include "pairing/pairing_request_gate.hpp"
#include "platform/clock.hpp"
#include "protocol/uuid.hpp"

namespace pairing {

class PairingAuthority {
 public:
  using Decision = PairingRequestGate::Decision;
  // Ends a phone's attempt with a rejection; called at most once, by the
  // request center, when it ends the asking by itself.
  using EndAttempt = std::function<void(PairingRejection)>;

  virtual ~PairingAuthority() = default;

  virtual boost::asio::awaitable<PairingCodeState> codeState(platform::ContinuousClock::time_point at) = 0;
  virtual boost::asio::awaitable<void> recordFailedAttempt() = 0;
  virtual boost::asio::awaitable<void> markPaired() = 0;
  virtual boost::asio::awaitable<void> fail(PairingFailure failure) = 0;
  virtual boost::asio::awaitable<Decision> requestPairing(protocol::Uuid device, std::string deviceName,
                                                          std::string deviceModel, EndAttempt endAttempt) = 0;
  // True once the Mac user accepts; false when declined or withdrawn.
  virtual boost::asio::awaitable<bool> answer(protocol::Uuid device) = 0;
  virtual boost::asio::awaitable<void> withdraw(protocol::Uuid device) = 0;
  virtual boost::asio::awaitable<bool> mayPairWithoutAsking(protocol::Uuid device) = 0;
};

}  // namespace pairing
