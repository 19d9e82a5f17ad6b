/*
 * Carries each call of the pairing flow to the host thread and brings the result back. Most
 * members wrap a small coroutine from the unnamed namespace in `platform::runOn` with `host_`, and
 * the caller resumes once that body has finished. The code's state lives in the coordinator and
 * the prompts in the request center; this class holds only references to them. Two calls are two
 * separate hops, so the state can change in between.
 */
#include "pairing/host_pairing_authority.hpp"

namespace asio = boost::asio;

namespace pairing {

namespace {

// The bodies that run on the host thread. Plain functions, so that a
// coroutine frame holds its arguments by value and the objects by reference.
asio::awaitable<PairingCodeState> codeStateHere(PairingCoordinator& coordinator,
                                                platform::ContinuousClock::time_point at) {
  co_return coordinator.codeState(at);
}

asio::awaitable<void> recordFailedAttemptHere(PairingCoordinator& coordinator) {
  coordinator.recordFailedAttempt();
  co_return;
}

asio::awaitable<void> markPairedHere(PairingCoordinator& coordinator) {
  coordinator.markPaired();
  co_return;
}

asio::awaitable<void> failHere(PairingCoordinator& coordinator, PairingFailure failure) {
  coordinator.fail(failure);
  co_return;
}

asio::awaitable<PairingRequestGate::Decision> requestPairingHere(PairingRequestCenter& requests, protocol::Uuid device,
                                                                 std::string deviceName, std::string deviceModel,
                                                                 PairingAuthority::EndAttempt endAttempt) {
  // This frame owns the name, the model and the callback, so it can move them on.
  co_return requests.requestPairing(device, std::move(deviceName), std::move(deviceModel), std::move(endAttempt));
}

asio::awaitable<void> withdrawHere(PairingRequestCenter& requests, protocol::Uuid device) {
  requests.withdraw(device);
  co_return;
}

asio::awaitable<bool> mayPairWithoutAskingHere(PairingRequestCenter& requests, protocol::Uuid device) {
  co_return requests.mayPairWithoutAsking(device);
}

}  // namespace

// Both objects are held by reference and must outlive this one and any operation still running
// through it.
HostPairingAuthority::HostPairingAuthority(PairingCoordinator& coordinator, PairingRequestCenter& requests,
                                           platform::Executor hostExecutor)
    : coordinator_(coordinator), requests_(requests), host_(std::move(hostExecutor)) {}

// The caller picks `at` before the hop, so a delay in reaching the host thread doesn't turn an
// active code into an expired one.
asio::awaitable<PairingCodeState> HostPairingAuthority::codeState(platform::ContinuousClock::time_point at) {
  co_return co_await platform::runOn(host_, codeStateHere(coordinator_, at));
}

// Finishes only after the failure is counted, so a `codeState` call made next sees a lock-out that
// this attempt caused.
asio::awaitable<void> HostPairingAuthority::recordFailedAttempt() {
  co_await platform::runOn(host_, recordFailedAttemptHere(coordinator_));
}

asio::awaitable<void> HostPairingAuthority::markPaired() { co_await platform::runOn(host_, markPairedHere(coordinator_)); }

asio::awaitable<void> HostPairingAuthority::fail(PairingFailure failure) {
  co_await platform::runOn(host_, failHere(coordinator_, failure));
}

asio::awaitable<PairingRequestGate::Decision> HostPairingAuthority::requestPairing(protocol::Uuid device,
                                                                                   std::string deviceName,
                                                                                   std::string deviceModel,
                                                                                   EndAttempt endAttempt) {
  co_return co_await platform::runOn(
      host_, requestPairingHere(requests_, device, std::move(deviceName), std::move(deviceModel), std::move(endAttempt)));
}

asio::awaitable<bool> HostPairingAuthority::answer(protocol::Uuid device) {
  // The request center's `answer` is awaitable already, so it goes to `runOn` without a wrapper.
  co_return co_await platform::runOn(host_, requests_.answer(device));
}

asio::awaitable<void> HostPairingAuthority::withdraw(protocol::Uuid device) {
  co_await platform::runOn(host_, withdrawHere(requests_, device));
}

asio::awaitable<bool> HostPairingAuthority::mayPairWithoutAsking(protocol::Uuid device) {
  co_return co_await platform::runOn(host_, mayPairWithoutAskingHere(requests_, device));
}

}  // namespace pairing
