/*
 * Runs a D-Bus daemon as a child process and keeps one client connection to it, through which it
 * asks about names and talks to python-dbusmock services started on the same bus. The address the
 * daemon prints is what ties these together: the client connects to it, the mocks get it in their
 * environment, and a restart listens on it again. Teardown goes from the users of the bus to the
 * bus itself.
 */
#include "support/private_bus.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/wait_for.hpp"

namespace testsupport {

namespace {

// The module is installed for the system's interpreter, not necessarily for
// the python3 first on PATH.
constexpr const char* python = "/usr/bin/python3";

}  // namespace

PrivateBus::PrivateBus() { startDaemon({}); }

// The client and the mocks go first, while the daemon they are connected to still runs.
PrivateBus::~PrivateBus() {
  disconnect();
  stopMocks();
  daemon_.stop();
}

bool PrivateBus::startDaemon(const std::vector<std::string>& extra) {
  // With --nofork the daemon stays the very process started here, so stopping the child stops the
  // bus.
  std::vector<std::string> argv{"dbus-daemon", "--session", "--print-address", "--nofork"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  daemon_ = Child::start(argv, {}, std::nullopt, true);
  // The daemon prints its address once it listens, so this line also serves as the wait for it. An
  // empty one means it did not come up.
  address_ = daemon_.readLine();
  if (address_.empty()) return false;
  client_ = connectBusClient(address_);
  return client_ != nullptr;
}

// The caller owns the connection it gets, or gets null when it could not be started.
sd_bus* connectBusClient(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_address(bus, address.c_str());
  // Marks the peer as a message bus, so that sd-bus says Hello and receives a unique name; without
  // that no call could be routed.
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

void PrivateBus::disconnect() {
  if (client_) sd_bus_flush_close_unref(client_);
  // Cleared so that a second call, as from the destructor after a failed restart, does nothing.
  client_ = nullptr;
}

// Cuts the daemon's own id off: "unix:path=/tmp/x,guid=ab" becomes "unix:path=/tmp/x". An address
// without one comes back whole. A restarted daemon has a new id, so the old one must not be
// carried over.
std::string PrivateBus::listenAddress() const { return address_.substr(0, address_.find(",guid=")); }

void PrivateBus::exportEnvironment() const {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

bool PrivateBus::addMock(const std::vector<std::string>& arguments, const std::string& busName) {
  if (address_.empty()) return false;
  std::vector<std::string> argv{python, "-m", "dbusmock"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Both variables name the private bus, so a mock told to use the system bus lands here as well.
  mocks_.push_back(
      Child::start(argv, {{"DBUS_SYSTEM_BUS_ADDRESS", address_}, {"DBUS_SESSION_BUS_ADDRESS", address_}}));
  // A started process is not yet a service. Its name on the bus shows that it is, and after ten
  // seconds without it the result is false.
  return waitFor([&] { return hasOwner(busName); }, std::chrono::seconds(10));
}

bool PrivateBus::addTemplate(const std::string& templateName, const std::string& busName) {
  return addMock({"--system", "--template", templateName}, busName);
}

// Needs the logind mock on the bus already. The arguments are the id, seat, user id, user name and
// whether the session is active; the boolean travels as an int.
bool PrivateBus::addLogindSession(const std::string& id) {
  return call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession", "ssusb",
              id.c_str(), "seat0", 1000u, "owner", 1);
}

void PrivateBus::stopMocks() { mocks_.clear(); }

bool PrivateBus::restart() {
  // Taken before address_ is cleared, so that the new daemon listens where the old one did and
  // clients can find it again. The mocks are not brought back; the caller adds them anew.
  const std::string listen = listenAddress();
  disconnect();
  stopMocks();
  daemon_.stop();
  address_.clear();
  return startDaemon({"--address=" + listen});
}

// False also stands for no connection or a failed call, which lets addMock() simply ask again.
bool PrivateBus::hasOwner(const std::string& busName) {
  if (!client_) return false;
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  int has = 0;
  if (sd_bus_call_method(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &error, &reply, "s", busName.c_str()) >= 0)
    sd_bus_message_read(reply, "b", &has);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return has != 0;
}

// One list of arguments per recorded call, in the order the mock returns them. A failed query
// gives an empty result, the same as no calls.
std::vector<std::vector<std::string>> PrivateBus::methodCalls(const char* service, const char* path,
                                                         const char* method) {
  sd_bus* client = client_;
  std::vector<std::vector<std::string>> found;
  sd_bus_error e{};
  sd_bus_message* r = nullptr;
  if (sd_bus_call_method(client, service, path, "org.freedesktop.DBus.Mock", "GetMethodCalls", &e, &r, "s",
                         method) >= 0 &&
      sd_bus_message_enter_container(r, 'a', "(tav)") > 0) {
    while (sd_bus_message_enter_container(r, 'r', "tav") > 0) {
      std::uint64_t when = 0;
      // The time is read only to get past it to the arguments.
      sd_bus_message_read(r, "t", &when);
      std::vector<std::string> args;
      sd_bus_message_enter_container(r, 'a', "v");
      const char* contents = nullptr;
      while (sd_bus_message_peek_type(r, nullptr, &contents) > 0 && contents) {
        if (std::string_view(contents) == "s") {
          const char* s = nullptr;
          sd_bus_message_read(r, "v", "s", &s);
          args.emplace_back(s ? s : "");
        } else if (std::string_view(contents) == "b") {
          int b = 0;
          sd_bus_message_read(r, "v", "b", &b);
          args.emplace_back(b ? "true" : "false");
        } else {
          sd_bus_message_skip(r, "v");
          // Holds the place of a value of another type, so later arguments keep their index:
          // "abc", true, 5 becomes {"abc", "true", "?"}.
          args.emplace_back("?");
        }
      }
      // Leaves the argument array, then the struct around it, so that the loop can enter the next
      // call.
      sd_bus_message_exit_container(r);
      sd_bus_message_exit_container(r);
      found.push_back(std::move(args));
    }
  }
  sd_bus_error_free(&e);
  sd_bus_message_unref(r);
  return found;
}

}  // namespace testsupport
