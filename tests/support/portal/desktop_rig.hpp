#pragma once
// What every real desktop of the tests shares: a runtime folder and a
// session bus of their own that start nothing on demand (so no keyring or
// prompt of the machine's answers), PipeWire with WirePlumber, and the
// desktop portal in front of the desktop's own backend. Where the tests run
// as root, the desktops that refuse root run as an unprivileged account.
#include <systemd/sd-bus.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/account.hpp"
#include "support/child_process.hpp"

namespace testsupport {

class DesktopRig {
 public:
  DesktopRig() = default;
  ~DesktopRig();
  DesktopRig(const DesktopRig&) = delete;
  DesktopRig& operator=(const DesktopRig&) = delete;

  // Empty once the bus, PipeWire and WirePlumber serve; otherwise what is
  // missing of `programs` (a reason to skip) or did not come up.
  std::string start(const std::vector<std::string>& programs, const std::map<std::string, std::string>& environment,
                    std::optional<Account> account = std::nullopt);
  bool missingProgram() const { return missingProgram_; }
  // The portal backend named `backendName` and the desktop portal in
  // front of it; empty once both own their names.
  std::string startPortal(const std::vector<std::string>& backend, const std::string& backendName);
  void stopPortal();

  // A program in this desktop, as its account.
  Child launch(const std::vector<std::string>& argv) const;
  bool owns(const std::string& name) const;
  sd_bus* bus() const { return client_; }

  std::map<std::string, std::string> environment() const { return environment_; }
  void setEnvironment(const std::string& name, const std::string& value) { environment_[name] = value; }
  const std::string& busAddress() const { return busAddress_; }
  const std::string& runtimeDir() const { return runtimeDir_; }
  const std::optional<Account>& account() const { return account_; }

 private:
  std::string runtimeDir_;
  std::string busAddress_;
  std::map<std::string, std::string> environment_;
  std::optional<Account> account_;
  bool missingProgram_ = false;
  Child bus_;
  Child pipewire_;
  Child wireplumber_;
  Child portalBackend_;
  Child portal_;
  sd_bus* client_ = nullptr;
};

}  // namespace testsupport
