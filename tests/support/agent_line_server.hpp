#pragma once
// A stand-in for the agent's socket inside a test: accepts connections on a
// Unix path, records every line each connection sends, and writes raw bytes
// to any of them.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class AgentLineServer {
 public:
  explicit AgentLineServer(std::string path);
  ~AgentLineServer();
  AgentLineServer(const AgentLineServer&) = delete;
  AgentLineServer& operator=(const AgentLineServer&) = delete;

  bool listening() const { return listener_ >= 0; }
  std::size_t connectionCount() const;
  // The lines connection `index` sent so far (without newlines).
  std::vector<std::string> lines(std::size_t index) const;
  // Whether the peer of connection `index` closed it.
  bool closedByPeer(std::size_t index) const;
  bool write(std::size_t index, const std::string& bytes);
  // Writes `chunk` over and over without waiting on a full socket, until the
  // socket has stayed full for `stall` or `most` bytes have gone; the bytes
  // that went. An agent flooding a reader that holds back.
  std::size_t writeUntilHeldBack(std::size_t index, const std::string& chunk, std::chrono::milliseconds stall,
                                 std::size_t most);
  // While paused, no connection reads: what peers send stays in the socket,
  // as with an agent that stopped reading.
  void pauseReading(bool paused) { paused_ = paused; }
  // Closes connection `index` from this side.
  void hangUp(std::size_t index);
  // Stops accepting and closes every connection.
  void stop();

 private:
  struct Peer {
    int fd = -1;
    std::vector<std::string> lines;
    bool closed = false;
    std::thread reader;
  };
  void acceptLoop();

  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> paused_{false};
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::thread acceptor_;
};

}  // namespace testsupport
