#pragma once
// Keeps the display awake through the desktop's screensaver inhibit
// interface (org.freedesktop.ScreenSaver on the session bus).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sd_bus;

namespace platform::x11 {

class DisplayIdleAssertion {
 public:
  static constexpr std::string_view preventUserIdleDisplaySleep = "PreventUserIdleDisplaySleep";

  // `busAddress` none: the user's session bus.
  explicit DisplayIdleAssertion(std::optional<std::string> busAddress = std::nullopt);
  ~DisplayIdleAssertion();
  DisplayIdleAssertion(const DisplayIdleAssertion&) = delete;
  DisplayIdleAssertion& operator=(const DisplayIdleAssertion&) = delete;

  // None unless `type` is preventUserIdleDisplaySleep and the desktop grants it.
  std::optional<std::uint32_t> acquire(std::string_view type, std::string_view reason);
  void release(std::uint32_t identifier);

 private:
  sd_bus* bus();

  std::optional<std::string> busAddress_;
  std::mutex lock_;
  // The inhibition lives as long as the connection that asked for it.
  sd_bus* bus_ = nullptr;
  // A desktop without a session bus is not asked again on every stream.
  std::optional<std::chrono::steady_clock::time_point> lastFailure_;
};

}  // namespace platform::x11
