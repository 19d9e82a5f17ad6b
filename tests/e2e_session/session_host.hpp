#pragma once
// A session manager served on a loopback acceptor. The io_context runs on
// the test's thread, in pump(); phones run on threads of their own, so a
// test starts a phone's steps with async() and pumps until they finish.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "session/host_session_manager.hpp"
#include "session/incoming_connections.hpp"
#include "session/session_doubles.hpp"
#include "support/phone/test_phone.hpp"
#include "support/virtual_time.hpp"

namespace e2e_session {

class SessionHost {
 public:
  struct Options {
    // Links enter through the pre-authentication gates of the host, as the
    // listener hands them over, instead of straight to the session manager.
    bool gated = false;
  };
  SessionHost() : SessionHost(Options{}) {}
  explicit SessionHost(Options options);
  ~SessionHost();

  // Listener connections: loopback, so of the remote class.
  std::uint16_t port() const { return port_; }
  // Gated hosts only: connections taken as of the local network.
  std::uint16_t lanPort() const { return lanPort_; }
  session::IncomingConnections* incoming() { return incoming_.get(); }
  phone::KnownMac mac() const;
  session::HostSessionManager& manager() { return *manager_; }
  session_doubles::RecordingRemoteAccess& access() { return *access_; }
  session_doubles::MemoryTrustStore& trust() { return *trust_; }
  support::VirtualTimers& timers() { return timers_; }

  // A phone the Mac trusts, connected over TCP (not yet authenticated).
  phone::TestPhone::Identity trustedIdentity(std::string name = "Test iPhone");

  // Runs the host until `done` holds or the real-time limit passes.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs the host while `work` runs on another thread; its result.
  template <typename F>
  auto whilePumping(F work, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto future = std::async(std::launch::async, std::move(work));
    pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
    return future.get();
  }

  bool isConnected(const protocol::Uuid& id) const;

 private:
  void acceptNext();
  void acceptNextLan();

  boost::asio::io_context io_;
  support::VirtualClock clock_;
  support::VirtualTimers timers_{io_, clock_};
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  boost::asio::ip::tcp::acceptor lanAcceptor_;
  std::uint16_t lanPort_ = 0;
  anywhere::FixedInterfaceList interfaces_;
  std::shared_ptr<session::IncomingConnections> incoming_;
  security::LocalIdentity identity_;
  std::shared_ptr<session_doubles::MemoryTrustStore> trust_ = std::make_shared<session_doubles::MemoryTrustStore>();
  std::shared_ptr<session_doubles::RecordingRemoteAccess> access_ =
      std::make_shared<session_doubles::RecordingRemoteAccess>();
  std::shared_ptr<session::HostSessionManager> manager_;
};

}  // namespace e2e_session
