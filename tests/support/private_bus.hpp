#pragma once
// A dbus-daemon of the test's own, playing both the system and the session
// bus (never the machine's), with python3-dbusmock services on it and a
// connection of the test's to drive them.
#include <systemd/sd-bus.h>

#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace testsupport {

// A client connection to the bus at `address`; none while it does not answer.
sd_bus* connectBusClient(const std::string& address);

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when dbus-daemon did not start.
  const std::string& address() const { return address_; }
  // The address without the daemon's guid: a restarted daemon answers it too.
  std::string listenAddress() const;
  // The test's own connection is up.
  bool connected() const { return client_ != nullptr; }
  // The test's connection, for the test thread only.
  sd_bus* client() const { return client_; }

  // Points this process's system and session bus variables at this bus, for
  // code under test that opens the default buses.
  void exportEnvironment() const;

  // `python3 -m dbusmock arguments…` with this bus as both buses; true once
  // it owns `busName` (10 s at most).
  bool addMock(const std::vector<std::string>& arguments, const std::string& busName);
  // A dbusmock template (logind, upower…) as a system service.
  bool addTemplate(const std::string& templateName, const std::string& busName);
  // An active local session `id` on seat0 in the logind template.
  bool addLogindSession(const std::string& id);
  // Ends every mock: their names go away.
  void stopMocks();

  // Mocks end, then a new daemon takes the same listening address: every
  // connection to the old one breaks. The test's connection is reopened.
  bool restart();

  bool hasOwner(const std::string& busName);
  // The arguments of each call of `method` a dbusmock object at `path` of
  // `service` took so far; strings and booleans as text, anything else "?".
  std::vector<std::vector<std::string>> methodCalls(const char* service, const char* path, const char* method);
  // A method call on the test's connection; true when it was answered
  // without an error.
  template <typename... A>
  bool call(const char* service, const char* path, const char* interface, const char* method, const char* signature,
            A... arguments) {
    if (!client_) return false;
    sd_bus_error error{};
    const int r =
        sd_bus_call_method(client_, service, path, interface, method, &error, nullptr, signature, arguments...);
    sd_bus_error_free(&error);
    return r >= 0;
  }

 private:
  bool startDaemon(const std::vector<std::string>& extra);
  void disconnect();

  Child daemon_;
  std::vector<Child> mocks_;
  std::string address_;
  sd_bus* client_ = nullptr;
};

}  // namespace testsupport
