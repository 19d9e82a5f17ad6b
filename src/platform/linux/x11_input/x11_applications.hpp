#pragma once
// Running applications from EWMH: the windows of `_NET_CLIENT_LIST`, one
// application per WM_CLASS class (its identifier here), named by the
// application's .desktop entry when one is found under that class, else by
// the class; icons from `_NET_WM_ICON`; activation by a `_NET_ACTIVE_WINDOW`
// request, confirmed by the window manager making the window active.
#include <istream>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "input/key_repeat.hpp"
#include "input/running_applications.hpp"
#include "platform/linux/x11_input/x11_input_display.hpp"

namespace platform::x11input {

// The 64 × 64 straight-alpha RGBA pixels of the icon that fits best in a
// `_NET_WM_ICON` value (width, height, then that many ARGB pixels, repeated):
// the smallest of at least 64 × 64, else the largest. Empty when it holds
// no usable icon.
std::vector<std::uint8_t> iconRGBA(std::span<const unsigned long> netWmIcon);

// The Name of a .desktop file's [Desktop Entry] group: non-empty valid UTF-8
// of at most 256 bytes.
std::optional<std::string> desktopEntryName(std::istream& text);

class X11RunningApplications final : public input::RunningApplicationsSource {
 public:
  static constexpr std::uint64_t activationTimeout = 500'000'000;
  static constexpr std::uint64_t activationPoll = 25'000'000;

  X11RunningApplications(X11InputDisplay& display, input::InputScheduler& scheduler);
  ~X11RunningApplications() override;

  std::vector<input::RunningApplication> runningApplications() override;
  protocol::Bytes iconPNG(const input::RunningApplication& application) override;
  void activate(const input::RunningApplication& application, std::function<void(bool)> done) override;

  // The .desktop name for a class, found as "<class>.desktop" or its
  // lower-case form in the XDG application folders.
  std::optional<std::string> desktopName(const std::string& windowClass);

 private:
  void checkActivation(unsigned long window, std::uint64_t waited, std::function<void(bool)> done);

  X11InputDisplay& display_;
  input::InputScheduler& scheduler_;
  std::map<std::string, std::optional<std::string>> names_;
  std::shared_ptr<X11RunningApplications*> alive_;
};

}  // namespace platform::x11input
