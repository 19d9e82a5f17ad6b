#pragma once
// The login manager's session and the session bus's screensaver, read over
// connections kept between calls: shared by the system probes and the lock
// state reader. Callers hold `lock` around every use.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/system_dbus/bus_connection.hpp"
#include "platform/linux/system_dbus/system_bus.hpp"

namespace platform::system_dbus {

inline constexpr const char* login1 = "org.freedesktop.login1";
inline constexpr const char* login1Path = "/org/freedesktop/login1";
inline constexpr const char* login1Manager = "org.freedesktop.login1.Manager";
inline constexpr const char* login1Session = "org.freedesktop.login1.Session";
inline constexpr const char* screenSaver = "org.freedesktop.ScreenSaver";
inline constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";

// The object path of login session `id` ("auto": the caller's own).
std::optional<std::string> sessionPath(sd_bus* bus, const std::string& id);

struct SessionBuses {
  BusAddresses addresses;
  std::chrono::milliseconds timeout;
  std::mutex lock;
  Bus system;
  Bus session;
  std::optional<std::string> sessionObject;

  SessionBuses(BusAddresses a, std::chrono::milliseconds t) : addresses(std::move(a)), timeout(t) {}

  sd_bus* systemBus();
  sd_bus* sessionBus();
  // Valid until the system connection is next reopened; the connection is
  // open when this returns non-null.
  const char* sessionObjectPath();
  // A failed call drops the connection only when the connection itself broke:
  // a missing property or a method error leaves a healthy one in place.
  template <typename T>
  std::optional<T> systemRead(std::optional<T> value) {
    if (!value) dropSystemIfBroken();
    return value;
  }
  void dropSystemIfBroken();
  void dropSessionIfBroken();
  std::optional<bool> sessionBool(const char* property);
  std::optional<bool> managerBool(const char* property);
  // A call to the screensaver with no arguments; false when it failed. A
  // screensaver that is simply absent keeps the connection.
  bool callScreenSaver(const char* method, sd_bus_message** reply);
  std::optional<bool> screenSaverActive();
  // The session's LockedHint or an active screensaver.
  bool locked();
  // An active session that is not remote.
  bool onConsole();
};

}  // namespace platform::system_dbus
