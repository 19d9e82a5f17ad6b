#pragma once
// What a Wayland session gives the host, for the tests: a desktop portal on a
// private session bus over a private PipeWire daemon, serving one 320 × 240
// stream of the test pattern.
#include <map>
#include <memory>
#include <string>

#include "support/portal/test_pipewire.hpp"
#include "support/portal/test_portal.hpp"
#include "support/private_bus.hpp"

namespace testsupport {

struct PortalDesktop {
  PrivatePipeWire pipewire;
  std::unique_ptr<PatternSource> source;
  PrivateBus bus;
  std::unique_ptr<TestPortal> portal;

  // Empty once everything serves; otherwise what did not come up. The
  // portal answers as `desktop`.
  std::string start(TestPortal::Desktop desktop = TestPortal::Desktop{}) {
    if (!pipewire.running()) return "pipewire did not start headless";
    source = std::make_unique<PatternSource>(pipewire, 320, 240);
    if (source->nodeId() == 0) return "the pattern source has no node";
    if (bus.address().empty()) return "no private session bus";
    portal = std::make_unique<TestPortal>(bus.address(), desktop);
    if (!portal->serving()) return "the test portal does not serve";
    portal->setStreams({{source->nodeId(), 0, 0, 320, 240}});
    portal->setRemoteOpener([this] { return pipewire.connect(); });
    return {};
  }

  // A host's environment in this Wayland session.
  void enter(std::map<std::string, std::string>& environment) const {
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["WAYLAND_DISPLAY"] = "wayland-test";
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  }
};

}  // namespace testsupport
