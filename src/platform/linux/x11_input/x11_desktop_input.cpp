/*
 * Assembles the input injectors and desktop services for one X display and hands them out together
 * through desktop. open creates the two parts that may fail, the display and then the keyboard,
 * and the constructor builds the others on them. Many parts refer to earlier ones, so the order in
 * which the members are declared matters. Only the clipboard is optional.
 */
#include "platform/linux/x11_input/x11_desktop_input.hpp"

#include <boost/asio/post.hpp>

#include <chrono>

#include "app/availability_keeper.hpp"
#include "platform/paths.hpp"

namespace platform::x11input {

std::unique_ptr<X11DesktopInput> X11DesktopInput::open(platform::Executor executor, const platform::Clock& clock,
                                                       X11InputError* error) {
  auto display = X11InputDisplay::open(std::nullopt, error);
  if (!display) return nullptr;
  auto keys = X11Keyboard::create(*display, platform::heldKeysFolder(platform::Paths::resolve()));
  if (!keys) {
    if (error) *error = X11InputError::noXkb;
    return nullptr;
  }
  return std::unique_ptr<X11DesktopInput>(
      new X11DesktopInput(std::move(executor), clock, std::move(display), std::move(keys)));
}

X11DesktopInput::X11DesktopInput(platform::Executor executor, const platform::Clock& clock,
                                 std::unique_ptr<X11InputDisplay> display, std::unique_ptr<X11Keyboard> keys)
    : display_(std::move(display)),
      keys_(std::move(keys)),
      scheduler_(executor),
      pointerSink_(*display_),
      layout_(*display_),
      system_(*display_, *keys_, [this](input::PowerAction action) { power_.request(action); },
              [this](input::ShellView view, input::SystemCommand command) { shell_.open(view, command); }),
      applications_(*display_, scheduler_) {
  // The lambda keeps a reference to clock, which must therefore outlive this object.
  pointer_ = std::make_unique<input::PointerInjector>(pointerSink_, [&clock] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.uptimeNow().time_since_epoch()).count());
  });
  keyboard_ = std::make_unique<input::KeyboardInjector>(*keys_, *keys_);
  // keyboard_ is looked up when a repeat fires, not when this is built.
  repeater_ = std::make_unique<input::KeyRepeater>(
      scheduler_, [this](protocol::SpecialKey key, protocol::KeyModifiers modifiers) {
        keyboard_->postRepeat(key, modifiers);
      });
  // The clipboard opens its own connection, and its worker's answers are posted to the executor.
  clipboardBackend_ = X11Clipboard::open(std::nullopt, [executor](std::function<void()> work) {
    boost::asio::post(executor, std::move(work));
  });
  // The monitor refers to the backend, and being declared after it, is destroyed first.
  if (clipboardBackend_)
    clipboard_ = std::make_unique<input::ClipboardMonitor>(*clipboardBackend_, scheduler_,
                                                           [] { return app::clipboardSyncEnabled(); });
}

void X11DesktopInput::releaseHeldKeys() {
  // The repeat ends first, or it could press a key again after the release.
  repeater_->cancel();
  keys_->releaseHeldKeys();
}

session::DesktopInput X11DesktopInput::desktop() {
  return session::DesktopInput{*pointer_, *keyboard_, *repeater_, system_, applications_, layout_, clipboard_.get()};
}

}  // namespace platform::x11input
