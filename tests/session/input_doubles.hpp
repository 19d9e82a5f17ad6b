#pragma once
// Quiet doubles of the input path's platform collaborators, for tests that
// exercise other parts of it.
#include <cstdint>
#include <functional>
#include <vector>

#include "input/key_repeat.hpp"
#include "input/running_applications.hpp"
#include "input/system_commands.hpp"

namespace input_doubles {

// Hands out timer identifiers and never fires them.
class IdleScheduler final : public input::InputScheduler {
 public:
  std::uint64_t callAfter(std::uint64_t, std::function<void()>) override { return ++next; }
  void cancel(std::uint64_t) override {}
  std::uint64_t next = 0;
};

class NoSystemActions final : public input::SystemActions {
 public:
  void postMediaKey(input::MediaKey) override {}
  void requestPower(input::PowerAction) override {}
  void toggleShowDesktop() override {}
  void reportUnavailable(input::SystemCommand) override {}
};

class NoApplications final : public input::RunningApplicationsSource {
 public:
  std::vector<input::RunningApplication> runningApplications() override { return {}; }
  protocol::Bytes iconPNG(const input::RunningApplication&) override { return {}; }
  void activate(const input::RunningApplication&, std::function<void(bool)> done) override { done(false); }
};

}  // namespace input_doubles
