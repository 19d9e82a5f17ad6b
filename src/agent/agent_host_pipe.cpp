#include "agent/agent_host_pipe.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <charconv>
#include <cstring>

#include "security/crypto.hpp"

namespace agent {

namespace {

class LineWriter {
 public:
  LineWriter(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
  bool put(char c) {
    if (length_ >= capacity_) return false;
    out_[length_++] = c;
    return true;
  }
  bool put(std::string_view text) {
    for (char c : text)
      if (!put(c)) return false;
    return true;
  }
  bool string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    if (!put('"')) return false;
    for (unsigned char c : text) {
      bool ok = true;
      switch (c) {
        case '"': ok = put("\\\""); break;
        case '\\': ok = put("\\\\"); break;
        case '\n': ok = put("\\n"); break;
        case '\r': ok = put("\\r"); break;
        case '\t': ok = put("\\t"); break;
        case '\b': ok = put("\\b"); break;
        case '\f': ok = put("\\f"); break;
        default:
          if (c < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            ok = put(std::string_view(escaped, sizeof escaped));
          } else {
            ok = put(static_cast<char>(c));
          }
      }
      if (!ok) return false;
    }
    return put('"');
  }
  std::size_t length() const { return length_; }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// Linux has no per-descriptor no-SIGPIPE flag: the signal is blocked for
// this thread during the write, and one that the write raised is taken
// before the mask is restored, so a closed reader never ends the host,
// whatever the process's disposition of SIGPIPE.
bool writeWithoutSigpipe(int fd, const char* data, std::size_t length) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  ssize_t n;
  do {
    n = ::write(fd, data, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return n == static_cast<ssize_t>(length);
}

}  // namespace

AgentHostPipe::AgentHostPipe(int fd) : fd_(fd) {}

AgentHostPipe::~AgentHostPipe() { close(); }

bool AgentHostPipe::serialise(const PipeObject& object, char* out, std::size_t& length) {
  LineWriter line(out, maxLineBytes);
  bool ok = line.put('{');
  bool first = true;
  for (const auto& [key, value] : object) {
    if (!ok) break;
    if (!first) ok = line.put(',');
    first = false;
    ok = ok && line.string(key) && line.put(':');
    if (!ok) break;
    if (auto* text = std::get_if<std::string>(&value)) {
      ok = line.string(*text);
    } else if (auto* number = std::get_if<std::int64_t>(&value)) {
      std::array<char, 24> digits{};
      auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), *number);
      ok = error == std::errc() && line.put(std::string_view(digits.data(), end));
    } else {
      ok = line.put(std::get<bool>(value) ? "true" : "false");
    }
  }
  ok = ok && line.put('}') && line.put('\n');
  length = line.length();
  return ok;
}

bool AgentHostPipe::write(const PipeObject& object) {
  std::array<char, maxLineBytes> buffer{};
  std::size_t length = 0;
  const bool fits = serialise(object, buffer.data(), length);
  bool written = false;
  if (fits) {
    std::lock_guard guard(lock_);
    if (fd_ >= 0) written = writeWithoutSigpipe(fd_, buffer.data(), length);
  }
  security::crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
  return written;
}

void AgentHostPipe::close() {
  std::lock_guard guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace agent
