#pragma once
// The write end of the launcher's stdin, over which the host hands the agent
// its secrets one JSON line at a time.
//
// The descriptor is close-on-exec and non-blocking, and SIGPIPE is ignored
// by the host process (Linux has no per-descriptor switch), so a write to a
// pipe whose reader has gone fails with EPIPE instead of ending the host.
// Every line is serialised into one fixed buffer that is wiped after the
// write: the lines carry tokens and keys.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>

namespace agent {

// A flat JSON object of the private channel. std::map keeps the keys sorted,
// which is the order the lines are written in.
using PipeValue = std::variant<std::string, std::int64_t, bool>;
using PipeObject = std::map<std::string, PipeValue>;

class AgentHostPipe {
 public:
  // Longest line, newline included.
  static constexpr std::size_t maxLineBytes = 4096;

  // Takes the descriptor over.
  explicit AgentHostPipe(int fd);
  ~AgentHostPipe();
  AgentHostPipe(const AgentHostPipe&) = delete;
  AgentHostPipe& operator=(const AgentHostPipe&) = delete;

  // One write of the whole line; true only when all of it was written. A
  // line over 4096 bytes, a closed pipe, a full pipe: false.
  bool write(const PipeObject& object);
  // Closes once; closing again does nothing.
  void close();

  // The line as it would be written, newline included; false when it does
  // not fit. `out` must hold maxLineBytes bytes; the caller wipes it.
  static bool serialise(const PipeObject& object, char* out, std::size_t& length);

 private:
  mutable std::mutex lock_;
  int fd_;
};

}  // namespace agent
