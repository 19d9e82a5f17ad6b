/*
 * Runs a gnome-keyring daemon on a private bus, with its data under a given home, so tests get a
 * secret service of their own. The constructor starts the daemon and polls the bus until the
 * default collection is usable or ten seconds pass; running_ holds which of the two happened.
 */
#include "support/test_keyring.hpp"

#include <sys/stat.h>

#include <string>

#include "support/wait_for.hpp"

namespace testsupport {

namespace {

// The object path the service's "default" alias names ("/" for none).
std::string defaultCollection(sd_bus* bus) {
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  std::string path;
  if (sd_bus_call_method(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                         "ReadAlias", &error, &reply, "s", "default") >= 0) {
    const char* named = nullptr;
    // Copied at once, as the string belongs to the reply released below. A failed call leaves the
    // path empty.
    if (sd_bus_message_read(reply, "o", &named) >= 0 && named) path = named;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return path;
}

// Whether the collection at `path` is open: the daemon names its default
// collection before it has finished unlocking it with the password.
bool unlocked(sd_bus* bus, const std::string& path) {
  sd_bus_error error{};
  // Starts as locked, and a failed read also counts as locked, so the caller simply polls again.
  int locked = 1;
  const bool read = sd_bus_get_property_trivial(bus, "org.freedesktop.secrets", path.c_str(),
                                                "org.freedesktop.Secret.Collection", "Locked", &error, 'b',
                                                &locked) >= 0;
  sd_bus_error_free(&error);
  return read && !locked;
}

}  // namespace

TestKeyring::TestKeyring(PrivateBus& bus, const std::filesystem::path& home) : bus_(bus) {
  // Without a bus address there is nothing to attach to, so no folder is made and no daemon
  // started.
  if (bus.address().empty()) return;
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "runtime");
  ::chmod((home / "runtime").c_str(), 0700);
  daemon_ = Child::start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         {{"HOME", home.string()},
                          {"XDG_DATA_HOME", (home / "data").string()},
                          {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                          {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                         std::string("test keyring password"));
  running_ = waitFor(
      [&] {
        if (!bus_.hasOwner("org.freedesktop.secrets")) return false;
        const auto collection = defaultCollection(bus_.client());
        // A length above 1 rules out both an empty path from a failed call and the "/" that means
        // no alias.
        return collection.size() > 1 && unlocked(bus_.client(), collection);
      },
      std::chrono::seconds(10));
}

TestKeyring::~TestKeyring() { stop(); }

void TestKeyring::stop() {
  daemon_.stop();
  running_ = false;
}

}  // namespace testsupport
