#pragma once
// Runs auth_harness as a child process and reads its JSON lines.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/phone/test_phone.hpp"

namespace e2e {

class HarnessProcess {
 public:
  explicit HarnessProcess(std::vector<std::string> arguments);
  ~HarnessProcess();
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const phone::KnownMac& mac() const { return mac_; }
  const std::string& code() const { return code_; }

  // The next line that satisfies `match`, skipping others; none on timeout.
  std::optional<nlohmann::json> waitFor(const std::function<bool(const nlohmann::json&)>& match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<nlohmann::json> waitForEvent(const std::string& event,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Every line seen so far.
  const std::vector<nlohmann::json>& lines() const { return lines_; }

 private:
  std::optional<nlohmann::json> nextLine(std::chrono::milliseconds timeout);

  int pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<nlohmann::json> lines_;
  std::size_t consumed_ = 0;
  std::uint16_t port_ = 0;
  phone::KnownMac mac_;
  std::string code_;
};

std::string trustArgument(const phone::TestPhone::Identity& identity);

}  // namespace e2e
