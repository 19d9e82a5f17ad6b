#pragma once
// A desktop portal of the test's own on a private session bus: it owns
// org.freedesktop.portal.Desktop and speaks the RemoteDesktop and ScreenCast
// interfaces with their Request/Response pattern. It stands in for the
// owner's dialog (approving at once, or refusing when told), hands out
// restore tokens that let a later session skip the dialog, and records every
// Notify* call in the order it arrived. It serves the bus from a thread of
// its own.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TestPortal {
 public:
  struct Stream {
    std::uint32_t nodeId = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  // What a session's calls asked for.
  struct Selection {
    std::uint32_t deviceTypes = 0;
    std::uint32_t persistMode = 0;
    std::optional<std::string> restoreToken;
    std::uint32_t sourceTypes = 0;
    std::uint32_t cursorMode = 0;
    bool multiple = false;
  };

  // Connects to the bus at `address` and takes the portal's name; check
  // `serving()`.
  explicit TestPortal(const std::string& address);
  ~TestPortal();
  TestPortal(const TestPortal&) = delete;
  TestPortal& operator=(const TestPortal&) = delete;

  bool serving() const { return serving_; }

  // The dialog's answer from now on.
  void setRefuses(bool refuses) { refuses_ = refuses; }
  // Dialogs from now on wait for releaseAnswers(), as an owner who has not
  // answered yet; the answer is the one setRefuses() gave at the release.
  void holdAnswers(bool holds);
  void releaseAnswers();
  // Dialogs shown and not answered yet.
  int heldAnswers() const;
  // The monitors a grant shares.
  void setStreams(std::vector<Stream> streams);
  // Answers OpenPipeWireRemote with the fd this makes (the portal closes
  // its copy); none: the call fails.
  void setRemoteOpener(std::function<int()> opener);
  // Forgets every token handed out, as when the owner revokes the grant.
  void revokeTokens();
  // Ends every open session from the portal's side.
  void closeSessions();

  // Dialogs shown: Start calls without a token the portal knows.
  int dialogs() const { return dialogs_; }
  std::optional<Selection> lastSelection() const;
  // "NotifyPointerButton 272 1"…, in arrival order.
  std::vector<std::string> notifications() const;
  int openSessions() const;

 private:
  static int createSession(sd_bus_message* m, void* self, sd_bus_error* error);
  static int selectDevices(sd_bus_message* m, void* self, sd_bus_error* error);
  static int selectSources(sd_bus_message* m, void* self, sd_bus_error* error);
  static int start(sd_bus_message* m, void* self, sd_bus_error* error);
  static int openPipeWireRemote(sd_bus_message* m, void* self, sd_bus_error* error);
  static int notify(sd_bus_message* m, void* self, sd_bus_error* error);
  static int closeSession(sd_bus_message* m, void* self, sd_bus_error* error);
  void run();
  // One Start waiting for (or given) the dialog's answer.
  struct Pending {
    std::string request;
    std::string session;
    std::uint32_t persist = 0;
    std::vector<Stream> streams;
  };
  // countDialog: the answer ends a dialog that the owner saw.
  int refuse(const Pending& pending, bool countDialog);
  int grant(const Pending& pending, bool countDialog);

  sd_bus* bus_ = nullptr;
  sd_bus_slot* remoteSlot_ = nullptr;
  sd_bus_slot* castSlot_ = nullptr;
  sd_bus_slot* sessionSlot_ = nullptr;
  bool serving_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refuses_{false};
  std::atomic<int> dialogs_{0};
  std::atomic<bool> closeRequested_{false};
  std::atomic<bool> holds_{false};
  std::atomic<bool> releaseRequested_{false};

  mutable std::mutex lock_;  // everything below
  std::vector<Stream> streams_;
  std::function<int()> remoteOpener_;
  std::set<std::string> tokens_;
  std::set<std::string> sessions_;
  std::optional<Selection> selection_;
  std::vector<std::string> notifications_;
  std::vector<Pending> pending_;
  unsigned nextToken_ = 0;

  std::thread thread_;
};

}  // namespace testsupport
