#pragma once
// The backend's relay as a real TLS WebSocket server on 127.0.0.1, with a
// certificate of a test authority made for it. The Mac's side is the
// relay's protocol: a presence socket at v1/mac (hello, challenge, proof,
// ready; offers) and one accept socket per offer at v1/accept (accept,
// joined, then frames). Proofs and accepts are checked against the Mac's
// Anywhere key, which a test seeds, as the phone's registration would.
//
// The phone's side is the relay's own business; here a phone connects over
// plain TCP to phonePort(), writes its channel name and a newline, and from
// then on its bytes are the session's: the relay offers the session to the
// Mac and, once the Mac has joined, carries bytes both ways (what the phone
// writes goes to the Mac in binary messages as it arrives).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"

namespace relay {

class FakeRelay {
 public:
  explicit FakeRelay(std::filesystem::path folder);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // "wss://127.0.0.1:<port>/"
  std::string url() const;
  const std::filesystem::path& caFile() const;
  std::uint16_t phonePort() const;

  // The Mac's Anywhere public key, raw.
  void trustMacKey(protocol::Bytes publicKey);
  // A presence token the relay accepts: three pieces, the middle one the
  // claims {"aud", "jti"}.
  std::string issueToken(const std::string& audience = "relay-test");

  // Replaces the relay's next challenge or ready message with this text.
  void scriptChallenge(std::string text);
  void scriptReady(std::string text);

  // A Mac that has proved its presence is online.
  bool waitForPresence(std::chrono::milliseconds limit);
  // Offers a session on the presence socket; the raw text when given.
  void offer(const std::string& channel);
  void sendOnPresence(std::string text);
  void sendBinaryOnPresence(std::string bytes);

  // Faults of the presence connection. Each "next" one applies once, to the
  // next hello or the next presence that comes online.
  // The next hello is answered {"type":"error","code":<code>}.
  void refuseNextHello(std::string code);
  // The next hello's TCP connection is reset: no answer, no close frame.
  void resetNextHello();
  // The next presence is read no more once "ready" is sent, so its pings
  // go unanswered (Beast answers pings only while it reads).
  void deafenNextPresence();
  // The online presence's TCP connection is reset: no close frame.
  void resetPresence();
  // Every text message the Mac sent, in order.
  std::vector<std::string> macTexts() const;
  // WebSocket connections the Mac opened at the presence address, with or
  // without a hello.
  std::size_t presenceConnections() const;
  std::size_t verifiedProofs() const;
  std::size_t verifiedAccepts() const;
  std::size_t joinedSessions() const;
  // Close frames the Mac sent: code and reason.
  struct Close {
    int code = 0;
    std::string reason;
  };
  std::vector<Close> macCloses() const;
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace relay
