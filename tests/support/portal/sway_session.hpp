#pragma once
// A real headless wlroots desktop of the test's own: sway on one headless
// output in a desktop rig, and the desktop portal with its wlroots backend,
// whose output chooser is configured to answer without a person. sway
// refuses root, so where the tests run as root all of it runs as the
// desktop account.
#include <map>
#include <string>

#include "support/child_process.hpp"
#include "support/portal/desktop_rig.hpp"

namespace testsupport {

// A DRM render node is there. xdg-desktop-portal-wlr 0.7 starts a cast only
// where wlr-screencopy offers a DMA-BUF format, and wlroots offers one only
// from a renderer on a render node: without one, sway runs with its
// software renderer and every cast's Start fails.
bool hasRenderNode();

class SwaySession {
 public:
  SwaySession() = default;
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Empty once everything serves; otherwise what is missing or did not
  // come up (a missing program or account is a reason to skip).
  std::string start(int width, int height);
  bool missingProgram() const { return missingProgram_ || rig_.missingProgram(); }

  // A program's environment inside this desktop.
  std::map<std::string, std::string> environment() const { return rig_.environment(); }
  void enter(std::map<std::string, std::string>& environment) const;
  // What the desktop's programs run as, where not the test's own account.
  const std::optional<Account>& account() const { return rig_.account(); }
  Child launch(const std::vector<std::string>& argv) const { return rig_.launch(argv); }

  void killCompositor();

 private:
  DesktopRig rig_;
  Child sway_;
  bool missingProgram_ = false;
};

}  // namespace testsupport
