#pragma once
// A private Xvfb per test (1440 × 900, RandR and XTest, no TCP; its number
// learnt through -displayfd, never the session's DISPLAY), a probe client
// that records what arrives, and child processes the test can end by pid.
// Xlib stays out of this header: its macros clash with GoogleTest's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/wait_for.hpp"
#include "support/xvfb.hpp"

struct _XDisplay;

namespace x11input_test {

using testsupport::Child;
using testsupport::run;
using testsupport::waitFor;

constexpr int screenWidth = 1440;
constexpr int screenHeight = 900;

class Xvfb : public testsupport::Xvfb {
 public:
  Xvfb() : testsupport::Xvfb({screenWidth, screenHeight}) {}
};

struct ProbeEvent {
  enum class Kind { buttonPress, buttonRelease, keyPress, keyRelease, clientMessage };
  Kind kind;
  int x = 0, y = 0;            // root coordinates
  unsigned detail = 0;         // button or keycode
  unsigned long keysym = 0;    // for keys, at the event's modifier state
  std::string text;            // what the key types, when anything
  unsigned long window = 0;    // client messages: the window named
  std::string messageType;     // client messages: the atom's name
};

// A window covering the screen with the keyboard focus, plus the root's
// redirected client messages, as a window manager would receive them.
class Probe {
 public:
  explicit Probe(const std::string& display, bool actAsWindowManager = false);
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Reads what arrived during `span`.
  std::vector<ProbeEvent> collect(std::chrono::milliseconds span);
  // Reads until `done` holds or the timeout passes; all read events.
  std::vector<ProbeEvent> collectUntil(const std::function<bool(const std::vector<ProbeEvent>&)>& done,
                                       std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

  // Window-manager side: client windows with WM_CLASS, optional icon
  // (ARGB, width × height), published in _NET_CLIENT_LIST.
  unsigned long addClient(const std::string& windowClass, std::uint32_t iconWidth = 0, std::uint32_t iconHeight = 0,
                          std::uint32_t argb = 0);
  void setActive(unsigned long window);
  unsigned long window() const { return window_; }

 private:
  void publishClients();
  ::_XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::vector<unsigned long> clients_;
  bool windowManager_ = false;
};

// Whether the server auto-repeats the key of `keysym` (its per-key setting,
// as XGetKeyboardControl reports it); none when that cannot be read.
std::optional<bool> serverRepeatsKey(const std::string& display, unsigned long keysym);
// Whether the server has the key of `keysym` down now.
std::optional<bool> serverKeyDown(const std::string& display, unsigned long keysym);
// Some key of the server's keymap stands for `keysym`.
bool keysymBound(const std::string& display, unsigned long keysym);
// Sets that per-key setting, as another program would.
void setServerRepeatsKey(const std::string& display, unsigned long keysym, bool on);

}  // namespace x11input_test
