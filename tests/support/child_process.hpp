#pragma once
// A child process of a test (a daemon, a mock service, a tool), ended by pid:
// SIGTERM and a wait, at the latest with the object.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class Child {
 public:
  Child() = default;
  // argv[0] is looked up on PATH; `env` is added to this process's
  // environment. `input` is written to the child's stdin; stderr and
  // whatever is not captured go to /dev/null.
  static Child start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                     const std::optional<std::string>& input = std::nullopt, bool captureOutput = false);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();
  // Waits for the end; the exit status, or -1.
  int wait();
  void stop();
  // Waits for the end until `deadline`; past it the child is killed and -1 is
  // returned.
  int waitUntil(std::chrono::steady_clock::time_point deadline);
  // Reads stdout until end of file (captureOutput only), or until `deadline`.
  std::string output(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  // Reads one line of stdout (captureOutput only).
  std::string readLine();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Runs to the end; the exit status. A tool that has not ended within `limit`
// is killed and reads as -1, so a hung tool fails its test instead of the
// whole suite's time.
int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        const std::optional<std::string>& input = std::nullopt, std::string* output = nullptr,
        std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace testsupport
