#pragma once
// A desktop portal of the test's own on a private session bus: it owns
// org.freedesktop.portal.Desktop and speaks the RemoteDesktop and ScreenCast
// interfaces with their Request/Response pattern, answering as the desktop
// it is told to be (the interfaces' versions and what they offer, a
// remote desktop its backend turns down, a Share that grants no devices).
// It stands in for the owner's dialog (approving at once, or refusing when
// told), hands out restore tokens where that desktop keeps grants, and
// records every Notify* call it took in the order it arrived. It serves the
// bus from a thread of its own, and can hang or leave the bus.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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
    // The interface the session was created on.
    bool remoteDesktop = false;
    bool selectedDevices = false;
    std::uint32_t deviceTypes = 0;
    std::uint32_t persistMode = 0;
    std::optional<std::string> restoreToken;
    std::uint32_t sourceTypes = 0;
    std::optional<std::uint32_t> cursorMode;
    std::uint32_t sourcePersistMode = 0;
    std::optional<std::string> sourceRestoreToken;
    bool multiple = false;
  };
  // The desktop the portal answers as.
  struct Desktop {
    // 0: no RemoteDesktop interface (wlroots). Version 1 drops persistence.
    std::uint32_t remoteDesktopVersion = 2;
    std::uint32_t deviceTypes = 7;
    // ScreenCast persists its own sessions from version 4.
    std::uint32_t screenCastVersion = 4;
    std::uint32_t sourceTypes = 3;
    std::uint32_t cursorModes = 7;
    // Remote desktop's Start ends with "other error", as where the backend
    // has no remote desktop.
    bool remoteDesktopFails = false;
    // What the owner's Share grants of the devices asked for (GNOME grants
    // none unless "Allow remote interaction" is switched on).
    std::uint32_t grantedDevices = 3;
  };
  // The desktops the tests meet, as measured.
  static Desktop gnome43() { return {1, 3, 4, 7, 7, false, 3}; }
  static Desktop wlroots() { return {0, 0, 4, 3, 3, false, 0}; }

  // Connects to the bus at `address` and takes the portal's name; check
  // `serving()`.
  TestPortal(const std::string& address, Desktop desktop);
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
  // Stops answering anything, as a hung desktop, or answers again.
  void setHangs(bool hangs) { hangs_ = hangs; }
  // Gives up the portal's bus name, as a portal that ended, or takes it again.
  void leaveBus();
  void returnToBus();
  bool onBus() const { return onBus_; }

  // Dialogs shown: Start calls without a token the portal knows.
  int dialogs() const { return dialogs_; }
  std::optional<Selection> lastSelection() const;
  // "NotifyPointerButton 272 1"…, in arrival order: the ones taken.
  std::vector<std::string> notifications() const;
  // Notifications turned away: the session has no such device.
  int refusedNotifications() const { return refusedNotifications_; }
  int openSessions() const;

 private:
  static int createSession(sd_bus_message* m, void* self, sd_bus_error* error);
  static int selectDevices(sd_bus_message* m, void* self, sd_bus_error* error);
  static int selectSources(sd_bus_message* m, void* self, sd_bus_error* error);
  static int start(sd_bus_message* m, void* self, sd_bus_error* error);
  static int openPipeWireRemote(sd_bus_message* m, void* self, sd_bus_error* error);
  static int notify(sd_bus_message* m, void* self, sd_bus_error* error);
  static int closeSession(sd_bus_message* m, void* self, sd_bus_error* error);
  static int property(sd_bus* bus, const char* path, const char* interface, const char* name, sd_bus_message* reply,
                      void* self, sd_bus_error* error);
  void run();
  // One Start waiting for (or given) the dialog's answer.
  struct Pending {
    std::string request;
    std::string session;
    std::uint32_t persist = 0;
    std::vector<Stream> streams;
    bool remoteDesktop = false;
    std::uint32_t devices = 0;
  };
  // One open session: its interface and the devices it was granted.
  struct Session {
    bool remoteDesktop = false;
    std::uint32_t devices = 0;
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
  std::atomic<bool> hangs_{false};
  std::atomic<bool> leaveRequested_{false};
  std::atomic<bool> returnRequested_{false};
  std::atomic<bool> onBus_{false};
  std::atomic<int> refusedNotifications_{0};
  const Desktop desktop_;

  mutable std::mutex lock_;  // everything below
  std::vector<Stream> streams_;
  std::function<int()> remoteOpener_;
  std::set<std::string> tokens_;
  std::map<std::string, Session> sessions_;
  std::optional<Selection> selection_;
  std::vector<std::string> notifications_;
  std::vector<Pending> pending_;
  unsigned nextToken_ = 0;

  std::thread thread_;
};

}  // namespace testsupport
