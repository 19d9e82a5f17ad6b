/*
 * Starts the harness with its standard output on a pipe and turns that output into a stream of
 * JSON events. The constructor blocks until the child reports that it is listening and takes the
 * port, the Mac's identity and a possible pairing code from that line. All waiting goes through
 * nextLine, which consumes lines in order and keeps each parsed one, so a line skipped by one
 * search is not offered to the next. The destructor ends the child and reports a test failure if
 * it had already exited.
 */
#include "harness_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "protocol/bytes.hpp"
#include "support/hex.hpp"

extern char** environ;

namespace e2e {

using nlohmann::json;

HarnessProcess::HarnessProcess(std::vector<std::string> arguments) {
  int pipefd[2];
  // Both pipe ends close on exec, so the child keeps only the copy that dup2 makes as its standard
  // output. If no pipe can be had, the port stays 0 and started() is false.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  // AUTH_HARNESS_DEBUG=1 runs the harness under gdb, which prints a
  // backtrace on a crash.
  const bool debug = std::getenv("AUTH_HARNESS_DEBUG") != nullptr;
  std::vector<std::string> all;
  if (debug) all = {"/usr/bin/gdb", "-batch", "-ex", "run", "-ex", "bt 30", "--args"};
  all.push_back(AUTH_HARNESS_PATH);
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in `all`, which must not change or go away before the
  // spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, all.front().c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  // Stored before the result is checked, so that the destructor closes the pipe even when the
  // spawn failed.
  out_ = pipefd[0];
  if (rc != 0) return;
  pid_ = pid;
  auto listening = waitForEvent("listening", std::chrono::seconds(10));
  if (!listening) return;
  // Setting the port is what makes started() true; each earlier return leaves it at 0.
  port_ = (*listening)["port"].get<std::uint16_t>();
  mac_.id = *protocol::Uuid::parse((*listening)["macID"].get<std::string>());
  mac_.identityKey = testsupport::bytesFromHex((*listening)["macKey"].get<std::string>());
  if (listening->contains("code")) code_ = (*listening)["code"].get<std::string>();
}

HarnessProcess::~HarnessProcess() {
  // Under gdb, reads on for up to 3 s so that a backtrace still in the pipe reaches stderr through
  // nextLine.
  if (std::getenv("AUTH_HARNESS_DEBUG")) waitForEvent("(drain)", std::chrono::seconds(3));
  if (pid_ > 0) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child is still running, and its pid only if it has
    // already ended.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The harness must outlive its test; an early end is a crash.
      ADD_FAILURE() << "auth_harness ended early with status " << status;
    } else {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

std::optional<json> HarnessProcess::nextLine(std::chrono::milliseconds timeout) {
  if (consumed_ < lines_.size()) return lines_[consumed_++];
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A read may end in the middle of a line or hold several. The rest stays in the buffer for the
    // next round or the next call, and complete lines there are returned without looking at the
    // deadline.
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      auto text = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      auto parsed = json::parse(text, nullptr, false);
      // Output that is not JSON, such as gdb's, is passed on to stderr and does not count as an
      // event.
      if (parsed.is_discarded()) {
        std::fprintf(stderr, "harness: %s\n", text.c_str());
        continue;
      }
      lines_.push_back(parsed);
      ++consumed_;
      return parsed;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    auto n = ::read(out_, chunk, sizeof chunk);
    // Zero means that the child closed its output, so waiting longer would bring nothing.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, std::size_t(n));
  }
}

std::optional<json> HarnessProcess::waitFor(const std::function<bool(const json&)>& match,
                                            std::chrono::milliseconds timeout) {
  // One deadline covers the whole search, so a steady flow of other lines cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    auto line = nextLine(left);
    if (!line) return std::nullopt;
    if (match(*line)) return line;
  }
}

std::optional<json> HarnessProcess::waitForEvent(const std::string& event, std::chrono::milliseconds timeout) {
  return waitFor([&](const json& line) { return line.value("event", "") == event; }, timeout);
}

// Joins the identifier and the public key in hex with a colon. The private key stays in the test
// process.
std::string trustArgument(const phone::TestPhone::Identity& identity) {
  return identity.deviceID.uuidString() + ":" + protocol::hexString(identity.key.publicKeyRaw());
}

}  // namespace e2e
