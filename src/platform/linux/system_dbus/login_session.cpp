/*
 * Answers whether the login session is locked or on the console, over one system and one session
 * connection that are opened when first needed. A failed read closes its connection only if that
 * connection is no longer open, and the next query then opens a new one. The session's object path
 * is cached alongside the system connection and looked up again after a reopen.
 */
#include "platform/linux/system_dbus/login_session.hpp"

namespace platform::system_dbus {

std::optional<std::string> sessionPath(sd_bus* bus, const std::string& id) {
  if (!bus) return std::nullopt;
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  std::optional<std::string> path;
  if (sd_bus_call_method(bus, login1, login1Path, login1Manager, "GetSession", &error, &reply, "s", id.c_str()) >= 0) {
    const char* p = nullptr;
    if (sd_bus_message_read(reply, "o", &p) >= 0 && p) path = p;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return path;
}

namespace {
// An unopened Bus does not count as broken; systemBus() and sessionBus() open it on demand.
bool broken(const Bus& b) { return b && sd_bus_is_open(b.bus) <= 0; }
}  // namespace

void SessionBuses::dropSystemIfBroken() {
  if (broken(system)) system.reset();
}

void SessionBuses::dropSessionIfBroken() {
  if (broken(session)) session.reset();
}

sd_bus* SessionBuses::systemBus() {
  if (!system) {
    system = openBus(addresses.system, true, timeout);
    sessionObject.reset();
  }
  return system.bus;
}

sd_bus* SessionBuses::sessionBus() {
  if (!session) session = openBus(addresses.session, false, timeout);
  return session.bus;
}

const char* SessionBuses::sessionObjectPath() {
  // Opening the bus first: a reopen clears the cached path, which must not
  // happen after the caller holds it.
  sd_bus* bus = systemBus();
  if (!bus) return nullptr;
  // Only a successful lookup is cached; after a failure the next query asks again.
  if (!sessionObject) sessionObject = sessionPath(bus, addresses.sessionID);
  return sessionObject ? sessionObject->c_str() : nullptr;
}

std::optional<bool> SessionBuses::sessionBool(const char* property) {
  const char* path = sessionObjectPath();
  // No value to report, but passing nullopt through systemRead still drops a connection that died
  // during the lookup.
  if (!path) return systemRead<bool>(std::nullopt);
  return systemRead(getBool(systemBus(), login1, path, login1Session, property));
}

std::optional<bool> SessionBuses::managerBool(const char* property) {
  return systemRead(getBool(systemBus(), login1, login1Path, login1Manager, property));
}

bool SessionBuses::callScreenSaver(const char* method, sd_bus_message** reply) {
  sd_bus* bus = sessionBus();
  if (!bus) return false;
  sd_bus_error error{};
  const int r = sd_bus_call_method(bus, screenSaver, screenSaverPath, screenSaver, method, &error, reply, "");
  // The caller owns the reply and must release it, also after a failure, when it is still null.
  if (r < 0) dropSessionIfBroken();
  sd_bus_error_free(&error);
  return r >= 0;
}

std::optional<bool> SessionBuses::screenSaverActive() {
  sd_bus_message* reply = nullptr;
  std::optional<bool> active;
  if (callScreenSaver("GetActive", &reply)) {
    int b = 0;
    if (sd_bus_message_read(reply, "b", &b) >= 0) active = b != 0;
  }
  sd_bus_message_unref(reply);
  return active;
}

// An unreadable source counts as not locked. A true LockedHint skips the screensaver call.
bool SessionBuses::locked() { return sessionBool("LockedHint").value_or(false) || screenSaverActive().value_or(false); }

// Unknown answers count against the console: with Active true and Remote unreadable, the result is
// false.
bool SessionBuses::onConsole() { return sessionBool("Active").value_or(false) && !sessionBool("Remote").value_or(true); }

}  // namespace platform::system_dbus
