#pragma once
// The applications open on the desktop, as the phone lists them, and bringing
// one of them to the front.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/payloads/system.hpp"

namespace input {

using protocol::RunningApplicationDescriptor;

// One running application as the platform reports it, in workspace order.
struct RunningApplication {
  std::string bundleIdentifier;  // empty: the application has none
  std::optional<std::string> name;
  bool isRegular = true;  // an ordinary application, not a panel or a background process
  bool isTerminated = false;
  bool isActive = false;
  std::uint64_t handle = 0;  // the platform's own reference (a window)
  bool operator==(const RunningApplication&) const = default;
};

class RunningApplicationsSource {
 public:
  virtual ~RunningApplicationsSource() = default;
  virtual std::vector<RunningApplication> runningApplications() = 0;
  // The icon as a 64 × 64 PNG; empty when none can be rendered.
  virtual protocol::Bytes iconPNG(const RunningApplication& application) = 0;
  // Brings the application forward; `done` runs once on the host thread.
  virtual void activate(const RunningApplication& application, std::function<void(bool)> done) = 0;
};

inline constexpr std::size_t runningApplicationsLimit = 12;

// `RunningApplicationDescriptor.list`: regular, running, with an identifier
// other than the host's, once per identifier, by name ignoring case, the
// first twelve, those without a name left out after the cut.
std::vector<RunningApplicationDescriptor> listRunningApplications(RunningApplicationsSource& source,
                                                                  const std::string& hostIdentifier);

// The identifier is only ever compared with those of running applications;
// one that names none completes with false and launches nothing.
void activateApplication(RunningApplicationsSource& source, const std::string& bundleIdentifier,
                         std::function<void(bool)> completion);

}  // namespace input
