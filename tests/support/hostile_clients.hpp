#pragma once
// Peers that try to keep the Mac's waiting places to themselves: sockets that
// connect to a loopback port, send nothing and reconnect the moment the Mac
// closes them, from chosen source addresses (127.0.0.0/8); optionally one
// more that trickles the given bytes one a second. All on a thread of their
// own until destruction.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace support {

class HostileClients {
 public:
  struct Options {
    std::uint16_t port = 0;
    std::vector<std::string> sources{"127.0.0.1"};
    int socketsPerSource = 4;
    // Sent one byte a second from `trickleSource`, over and over; empty: no
    // trickling socket.
    std::vector<std::uint8_t> trickle;
    std::string trickleSource = "127.0.0.1";
  };

  explicit HostileClients(Options options);
  ~HostileClients();
  HostileClients(const HostileClients&) = delete;
  HostileClients& operator=(const HostileClients&) = delete;

  // Connections made so far.
  std::uint64_t connections() const { return connections_.load(); }

 private:
  void run();

  Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> connections_{0};
  std::thread thread_;
};

}  // namespace support
