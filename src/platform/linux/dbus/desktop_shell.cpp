/*
 * Opens a shell view by trying a fixed list of D-Bus calls in order until one succeeds. open hands
 * the work to the worker thread, where perform makes a fresh bus connection, walks the calls
 * listed for the view and stops at the first one answered without an error. A refusal is logged
 * and leads to the next call; with no connection or no success, one error line ends the attempt.
 */
#include "platform/linux/dbus/desktop_shell.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <span>

#include "platform/linux/bus_open/open_bus.hpp"
#include "platform/log.hpp"

namespace platform::dbus {

namespace {

// One way a shell opens a view. GNOME Shell 41 and later answer
// ShowApplications and FocusSearch only to its own settings programs, so
// from here they are refused with AccessDenied; its overview is a property
// any client may set, and typing into the overview searches.
struct ShellCall {
  const char* shell;
  const char* service;
  const char* path;
  const char* interface;
  const char* method;
  // Selects what answered() appends to the message; shortcut is read only for Argument::shortcut.
  enum class Argument { none, overviewOn, shortcut } argument = Argument::none;
  const char* shortcut = nullptr;
};

constexpr ShellCall gnomeOverview{"GNOME Shell", "org.gnome.Shell", "/org/gnome/Shell",
                                  "org.freedesktop.DBus.Properties", "Set", ShellCall::Argument::overviewOn};
constexpr ShellCall overviewCalls[] = {
    gnomeOverview,
    {"KDE Plasma", "org.kde.kglobalaccel", "/component/kwin", "org.kde.kglobalaccel.Component", "invokeShortcut",
     ShellCall::Argument::shortcut, "Overview"},
};
constexpr ShellCall applicationCalls[] = {
    {"GNOME Shell", "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "ShowApplications"},
    {"KDE Plasma", "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "activateLauncherMenu"},
};
// The overview comes last, as a fallback: where GNOME Shell refuses FocusSearch and no KRunner
// answers, the user still lands in a view where typing searches.
constexpr ShellCall searchCalls[] = {
    {"GNOME Shell", "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "FocusSearch"},
    {"KDE Plasma", "org.kde.krunner", "/App", "org.kde.krunner.App", "display"},
    gnomeOverview,
};

std::span<const ShellCall> callsFor(input::ShellView view) {
  switch (view) {
    case input::ShellView::overview: return overviewCalls;
    case input::ShellView::applications: return applicationCalls;
    case input::ShellView::search: return searchCalls;
  }
  // Reached only by a value outside the enumerators; the empty list makes perform report the
  // command as unavailable.
  return {};
}

// Whether the shell answered the call without an error; why not, when not.
bool answered(sd_bus* bus, const ShellCall& call, std::chrono::milliseconds timeout, std::string& why) {
  sd_bus_message* message = nullptr;
  int r = sd_bus_message_new_method_call(bus, &message, call.service, call.path, call.interface, call.method);
  // A shell that is not running is not started for this.
  if (r >= 0) r = sd_bus_message_set_auto_start(message, 0);
  // Set takes an interface, a property name and a variant; the variant is given as its type "b"
  // followed by an int, which is how varargs carry a boolean.
  if (r >= 0 && call.argument == ShellCall::Argument::overviewOn)
    r = sd_bus_message_append(message, "ssv", "org.gnome.Shell", "OverviewActive", "b", 1);
  if (r >= 0 && call.argument == ShellCall::Argument::shortcut) r = sd_bus_message_append(message, "s", call.shortcut);
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  // sd-bus counts the limit in microseconds, so 2000 ms become 2,000,000.
  if (r >= 0) r = sd_bus_call(bus, message, static_cast<std::uint64_t>(timeout.count()) * 1000, &error, &reply);
  // When building the message failed, no call was made and error is empty, so the fixed text is
  // used.
  if (r < 0) why = error.name ? error.name : "no answer";
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(message);
  return r >= 0;
}

}  // namespace

DesktopShellControl::DesktopShellControl(std::optional<std::string> busAddress, std::chrono::milliseconds timeout)
    : busAddress_(std::move(busAddress)), timeout_(timeout) {}

void DesktopShellControl::open(input::ShellView view, input::SystemCommand command) {
  // The job may use this because worker_ is the last member: it is destroyed first and joins its
  // thread while the address and timeout still exist.
  worker_.post([this, view, command] { perform(view, command); });
}

void DesktopShellControl::perform(input::ShellView view, input::SystemCommand command) {
  const auto& log = platform::Logger::input();
  const char* name = input::describe(command);
  if (sd_bus* bus = openBus(busAddress_, false)) {
    for (const auto& call : callsFor(view)) {
      std::string why;
      if (answered(bus, call, timeout_, why)) {
        log.notice("System command %{public}s opened by %{public}s (%{public}s)", name, call.shell, call.method);
        sd_bus_flush_close_unref(bus);
        return;
      }
      log.info("System command %{public}s: %{public}s %{public}s refused (%{public}s)", name, call.shell, call.method,
               why);
    }
    sd_bus_flush_close_unref(bus);
  }
  log.error("System command %{public}s isn't available on this desktop", name);
}

}  // namespace platform::dbus
