#pragma once
// The authenticator's way to the Mac's pairing state: every operation hops to
// the host thread, where the coordinator and the request center live, and
// back. It decides nothing of its own.
#include "pairing/pairing_authority.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_request_center.hpp"
#include "platform/executor.hpp"

namespace pairing {

class HostPairingAuthority final : public PairingAuthority {
 public:
  // `requests` is built over `coordinator`; both run on `hostExecutor`.
  HostPairingAuthority(PairingCoordinator& coordinator, PairingRequestCenter& requests,
                       platform::Executor hostExecutor);

  boost::asio::awaitable<PairingCodeState> codeState(platform::ContinuousClock::time_point at) override;
  boost::asio::awaitable<void> recordFailedAttempt() override;
  boost::asio::awaitable<void> markPaired() override;
  boost::asio::awaitable<void> fail(PairingFailure failure) override;
  boost::asio::awaitable<Decision> requestPairing(protocol::Uuid device, std::string deviceName,
                                                  std::string deviceModel, EndAttempt endAttempt) override;
  boost::asio::awaitable<bool> answer(protocol::Uuid device) override;
  boost::asio::awaitable<void> withdraw(protocol::Uuid device) override;
  boost::asio::awaitable<bool> mayPairWithoutAsking(protocol::Uuid device) override;

  PairingCoordinator& coordinator() const { return coordinator_; }
  PairingRequestCenter& requests() const { return requests_; }

 private:
  PairingCoordinator& coordinator_;
  PairingRequestCenter& requests_;
  platform::Executor host_;
};

}  // namespace pairing
