/*
 * Plays the desktop's side of the portal protocol over sd-bus. Method handlers read a call's
 * options, reply with a request path, and later put the outcome in a Response signal on that path.
 * What a session selected is kept until its Start, which grants, refuses or parks the answer, and
 * a grant decides which input notifications the session may send. After construction the bus
 * connection belongs to the serving thread: calls from the test set atomic flags that its loop
 * picks up, or touch the shared state under the mutex.
 */
#include "support/portal/test_portal.hpp"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <map>
#include <variant>

namespace testsupport {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
// Session objects are created at run time below this path, so Close is served by a fallback table
// registered on the prefix.
constexpr const char* sessionPrefix = "/org/freedesktop/portal/desktop/session";

using Value = std::variant<std::uint32_t, std::string, bool, std::int32_t>;
using Options = std::map<std::string, Value>;

// Reads an a{sv} of the kinds the portal's callers send; other values are
// skipped.
int readOptions(sd_bus_message* m, Options& options) {
  // Negative results are sd-bus errors and end the reading at once. Entering an entry gives 0 at
  // the end of the array, which ends the loop without an error. A key sent twice keeps its last
  // value.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
    // The variant's inner signature picks the reader, because sd_bus_message_read must be told the
    // exact type it will find.
    if (contents && std::strcmp(contents, "u") == 0) {
      std::uint32_t v = 0;
      r = sd_bus_message_read(m, "v", "u", &v);
      options[key] = v;
    } else if (contents && (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0)) {
      const char* v = nullptr;
      // One branch serves strings and object paths: the signature is rebuilt from the single
      // letter found, and both end up as std::string.
      const char signature[2] = {contents[0], 0};
      r = sd_bus_message_read(m, "v", signature, &v);
      options[key] = std::string(v ? v : "");
    } else if (contents && std::strcmp(contents, "b") == 0) {
      // sd-bus writes a boolean into an int; reading into a bool would overrun it.
      int v = 0;
      r = sd_bus_message_read(m, "v", "b", &v);
      options[key] = v != 0;
    } else {
      // A skipped value leaves no entry, so option() later reports the key as absent.
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  // Leaving the array moves the message on to the arguments after it, which notify() goes on to
  // read.
  return sd_bus_message_exit_container(m);
}

// Empty when the key is absent and also when its value has another type: a "persist_mode" sent as
// a string falls back to the caller's default just as a missing one does.
template <typename T>
std::optional<T> option(const Options& options, const char* key) {
  auto found = options.find(key);
  if (found == options.end()) return std::nullopt;
  if (const T* value = std::get_if<T>(&found->second)) return *value;
  return std::nullopt;
}

// The caller's unique bus name in the form an object path allows: ":1.42" becomes "1_42".
std::string senderPart(sd_bus_message* m) {
  const char* sender = sd_bus_message_get_sender(m);
  std::string part = sender ? (sender[0] == ':' ? sender + 1 : sender) : "";
  for (char& c : part)
    if (c == '.') c = '_';
  return part;
}

// Built only from the sender and its token, so a caller can work the path out and listen on it
// before it makes the call. Sender ":1.42" with handle_token "abc" gives ".../request/1_42/abc";
// without a token the last part is "t".
std::string requestPath(sd_bus_message* m, const Options& options) {
  return std::string(portalPath) + "/request/" + senderPart(m) + "/" +
         option<std::string>(options, "handle_token").value_or("t");
}

// Replies with the request's path, then answers on it.
int replyRequest(sd_bus_message* m, const std::string& request) {
  return sd_bus_reply_method_return(m, "o", request.c_str());
}

// Response codes used here: 0 granted, 1 refused by the owner (see refuse()), 2 ended for another
// reason.
constexpr std::uint32_t responseOther = 2;

// A Select call (its session, then its options): `record` notes the options
// and gives the response (0 granted, 2 what the desktop cannot do).
template <class Record>
int answerSelect(sd_bus* bus, sd_bus_message* m, Record&& record) {
  // The string belongs to the message and stays valid while the handler runs. `record` takes and
  // drops the lock itself, so nothing is sent with it held, and the selection is stored before the
  // caller hears anything.
  const char* session = nullptr;
  int r = sd_bus_message_read(m, "o", &session);
  Options options;
  if (r >= 0) r = readOptions(m, options);
  if (r < 0) return r;
  const std::uint32_t response = record(std::string(session), options);
  const std::string request = requestPath(m, options);
  if ((r = replyRequest(m, request)) < 0) return r;
  return sd_bus_emit_signal(bus, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", response, 0);
}

constexpr const char* remoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* screenCastInterface = "org.freedesktop.portal.ScreenCast";

// The device a notification needs.
std::uint32_t deviceOf(std::string_view method) {
  // The result is a bit to test against a session's granted devices: 1 for the keyboard, 2 for the
  // pointer. "NotifyKeyboardKeysym" gives 1, "NotifyPointerAxis" gives 2.
  return method.starts_with("NotifyKeyboard") ? 1u : 2u;
}

}  // namespace

TestPortal::TestPortal(const std::string& address) : TestPortal(address, Desktop{}) {}

// Each step runs only if the one before it succeeded. After a failure serving() stays false and no
// thread is started, while the destructor still frees whatever was made.
TestPortal::TestPortal(const std::string& address, Desktop desktop) : desktop_(desktop) {
  // The tables are static because sd-bus keeps pointing at them for as long as the objects are
  // registered. `this` goes along as userdata, which is how the static handlers find their portal.
  static const sd_bus_vtable remoteVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("version", "u", &TestPortal::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AvailableDeviceTypes", "u", &TestPortal::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("CreateSession", "a{sv}", "o", &TestPortal::createSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SelectDevices", "oa{sv}", "o", &TestPortal::selectDevices, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Start", "osa{sv}", "o", &TestPortal::start, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("NotifyPointerMotionAbsolute", "oa{sv}udd", "", &TestPortal::notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("NotifyPointerButton", "oa{sv}iu", "", &TestPortal::notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("NotifyPointerAxis", "oa{sv}dd", "", &TestPortal::notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("NotifyPointerAxisDiscrete", "oa{sv}ui", "", &TestPortal::notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("NotifyKeyboardKeycode", "oa{sv}iu", "", &TestPortal::notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", &TestPortal::notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable castVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("version", "u", &TestPortal::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AvailableSourceTypes", "u", &TestPortal::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AvailableCursorModes", "u", &TestPortal::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("CreateSession", "a{sv}", "o", &TestPortal::createSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SelectSources", "oa{sv}", "o", &TestPortal::selectSources, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Start", "osa{sv}", "o", &TestPortal::start, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("OpenPipeWireRemote", "oa{sv}", "h", &TestPortal::openPipeWireRemote, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable sessionVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Close", "", "", &TestPortal::closeSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("Closed", "a{sv}", 0), SD_BUS_VTABLE_END};

  // One 640 x 480 monitor at the origin until setStreams() gives others; the node number 42
  // belongs to no real stream.
  streams_ = {Stream{42, 0, 0, 640, 480}};
  if (sd_bus_new(&bus_) < 0) return;
  int r = sd_bus_set_address(bus_, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
  if (r >= 0) r = sd_bus_start(bus_);
  if (r >= 0 && desktop_.remoteDesktopVersion > 0)
    r = sd_bus_add_object_vtable(bus_, &remoteSlot_, portalPath, remoteDesktopInterface, remoteVtable, this);
  if (r >= 0) r = sd_bus_add_object_vtable(bus_, &castSlot_, portalPath, screenCastInterface, castVtable, this);
  if (r >= 0)
    r = sd_bus_add_fallback_vtable(bus_, &sessionSlot_, sessionPrefix, "org.freedesktop.portal.Session",
                                   sessionVtable, nullptr, this);
  // The name comes last: whoever sees it on the bus finds the objects already registered. Without
  // flags the request fails if another connection owns the name.
  if (r >= 0) r = sd_bus_request_name(bus_, portalName, 0);
  if (r < 0) return;
  serving_ = true;
  onBus_ = true;
  // Started once everything it reads is set. From here to the join in the destructor, only this
  // thread uses bus_.
  thread_ = std::thread([this] { run(); });
}

TestPortal::~TestPortal() {
  // The loop must have ended before the slots and the bus are freed, since it uses them without a
  // lock. It looks at the flag again after a wait of at most 20 ms, also while hanging.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (remoteSlot_) sd_bus_slot_unref(remoteSlot_);
  if (castSlot_) sd_bus_slot_unref(castSlot_);
  if (sessionSlot_) sd_bus_slot_unref(sessionSlot_);
  if (bus_) sd_bus_flush_close_unref(bus_);
}

// One getter for both interfaces. "version" exists on each, so the interface's name chooses
// between the two numbers; the other names are unique. No lock is needed because desktop_ is
// const.
int TestPortal::property(sd_bus*, const char*, const char* interface, const char* name, sd_bus_message* reply,
                         void* userdata, sd_bus_error*) {
  const Desktop& d = static_cast<TestPortal*>(userdata)->desktop_;
  const bool remote = std::strcmp(interface, remoteDesktopInterface) == 0;
  std::uint32_t value = 0;
  if (std::strcmp(name, "version") == 0) value = remote ? d.remoteDesktopVersion : d.screenCastVersion;
  else if (std::strcmp(name, "AvailableDeviceTypes") == 0) value = d.deviceTypes;
  else if (std::strcmp(name, "AvailableSourceTypes") == 0) value = d.sourceTypes;
  else if (std::strcmp(name, "AvailableCursorModes") == 0) value = d.cursorModes;
  return sd_bus_message_append(reply, "u", value);
}

void TestPortal::run() {
  while (!stopping_) {
    // A hung desktop: calls wait in the socket, unanswered.
    if (hangs_) {
      // Flags set meanwhile are kept and acted on once the hang ends. The sleep keeps the loop
      // from spinning and still lets it notice stopping_.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // exchange() takes a request exactly once, and several made before this pass count as one.
    // Leaving comes before returning, so when both are set the portal drops its sessions and ends
    // up on the bus again.
    if (leaveRequested_.exchange(false)) {
      sd_bus_release_name(bus_, portalName);
      std::lock_guard guard(lock_);
      sessions_.clear();
      // Set after the sessions are gone: a test that waits for onBus() to turn false then finds
      // openSessions() at 0. No Closed signal is sent, and the tokens survive.
      onBus_ = false;
    }
    if (returnRequested_.exchange(false)) onBus_ = sd_bus_request_name(bus_, portalName, 0) >= 0;
    if (closeRequested_.exchange(false)) {
      // The sessions are swapped out under the lock and signalled without it, so a test's call
      // never waits for the bus. openSessions() is already 0 when the first Closed goes out.
      std::map<std::string, Session> sessions;
      {
        std::lock_guard guard(lock_);
        sessions.swap(sessions_);
      }
      for (const auto& [path, session] : sessions)
        sd_bus_emit_signal(bus_, path.c_str(), "org.freedesktop.portal.Session", "Closed", "a{sv}", 0);
      sd_bus_flush(bus_);
    }
    if (releaseRequested_.exchange(false)) {
      std::vector<Pending> pending;
      {
        std::lock_guard guard(lock_);
        pending.swap(pending_);
      }
      // False, because start() counted these dialogs when it parked them. refuses_ is read here,
      // so the answer is the one set at the release and not the one at the Start.
      for (const auto& one : pending) (void)(refuses_ ? refuse(one, false) : grant(one, false));
      sd_bus_flush(bus_);
    }
    const int r = sd_bus_process(bus_, nullptr);
    // An error from the connection, such as a bus that went away, ends the thread.
    if (r < 0) return;
    // Something was handled and more may be queued, so the loop waits only once the queue is
    // empty.
    if (r > 0) continue;
    // In microseconds, so 20 ms. The test's flags do not wake the bus, which makes this the
    // longest an idle loop takes to see one.
    sd_bus_wait(bus_, 20'000);
  }
}

// Returns before the name is given up; onBus() tells when it has happened.
void TestPortal::leaveBus() { leaveRequested_ = true; }

void TestPortal::returnToBus() { returnRequested_ = true; }

// Turning this off lets later dialogs be answered at once, but those already held still wait for
// releaseAnswers().
void TestPortal::holdAnswers(bool holds) { holds_ = holds; }

void TestPortal::releaseAnswers() { releaseRequested_ = true; }

int TestPortal::heldAnswers() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(pending_.size());
}

// Applies to Start calls yet to come: start() copies the list, so a held one keeps the monitors it
// was made with.
void TestPortal::setStreams(std::vector<Stream> streams) {
  std::lock_guard guard(lock_);
  streams_ = std::move(streams);
}

void TestPortal::setRemoteOpener(std::function<int()> opener) {
  std::lock_guard guard(lock_);
  remoteOpener_ = std::move(opener);
}

// The token counter is not reset, so a revoked token's name is not handed out a second time.
void TestPortal::revokeTokens() {
  std::lock_guard guard(lock_);
  tokens_.clear();
}

void TestPortal::closeSessions() { closeRequested_ = true; }

// A copy, taken because the serving thread may change the original at once. Empty until a first
// session or Select call arrives.
std::optional<TestPortal::Selection> TestPortal::lastSelection() const {
  std::lock_guard guard(lock_);
  return selection_;
}

std::vector<std::string> TestPortal::notifications() const {
  std::lock_guard guard(lock_);
  return notifications_;
}

int TestPortal::openSessions() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(sessions_.size());
}

// Serves both interfaces; the one the call was addressed to decides which kind of session this is.
int TestPortal::createSession(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<TestPortal*>(userdata);
  Options options;
  int r = readOptions(m, options);
  if (r < 0) return r;
  const bool remote = std::strcmp(sd_bus_message_get_interface(m), remoteDesktopInterface) == 0;
  const std::string request = requestPath(m, options);
  // Sessions of one sender differ only by their token. Two without one share the path ending in
  // "/s", and the second replaces the first.
  const std::string session = std::string(sessionPrefix) + "/" + senderPart(m) + "/" +
                              option<std::string>(options, "session_handle_token").value_or("s");
  {
    std::lock_guard guard(self.lock_);
    // No devices yet: until grant() fills them in, every notification of the session is turned
    // away.
    self.sessions_[session] = Session{remote, 0};
    // There is one selection for the whole portal, not one per session, so a new session wipes
    // what the last one chose.
    self.selection_ = Selection{};
    self.selection_->remoteDesktop = remote;
  }
  // The reply goes before the signal, so the caller has the request's path in hand when the
  // Response arrives on it.
  if ((r = replyRequest(m, request)) < 0) return r;
  return sd_bus_emit_signal(self.bus_, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u,
                            1, "session_handle", "s", session.c_str());
}

int TestPortal::selectDevices(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<TestPortal*>(userdata);
  return answerSelect(self.bus_, m, [&](const std::string&, const Options& options) {
    std::lock_guard guard(self.lock_);
    if (!self.selection_) self.selection_ = Selection{};
    auto& s = *self.selection_;
    // Stored before the check below, so lastSelection() also shows a request that was turned down.
    s.selectedDevices = true;
    s.deviceTypes = option<std::uint32_t>(options, "types").value_or(0);
    s.persistMode = option<std::uint32_t>(options, "persist_mode").value_or(0);
    s.restoreToken = option<std::string>(options, "restore_token");
    // A single device the desktop lacks turns the whole call down: asking 7 of a desktop with 3
    // leaves 7 & ~3 = 4, so the response is 2. Asking for none passes.
    return (s.deviceTypes & ~self.desktop_.deviceTypes) != 0 ? responseOther : 0u;
  });
}

int TestPortal::selectSources(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<TestPortal*>(userdata);
  return answerSelect(self.bus_, m, [&](const std::string& session, const Options& options) {
    std::lock_guard guard(self.lock_);
    if (!self.selection_) self.selection_ = Selection{};
    auto& s = *self.selection_;
    s.sourceTypes = option<std::uint32_t>(options, "types").value_or(0);
    // Left empty when not sent, so a test can tell that from a mode of 0. A mode fails only if it
    // shares no bit with the desktop's: 4 against 3 gives 0 and is turned down, 2 against 3
    // passes.
    s.cursorMode = option<std::uint32_t>(options, "cursor_mode");
    s.multiple = option<bool>(options, "multiple").value_or(false);
    s.sourcePersistMode = option<std::uint32_t>(options, "persist_mode").value_or(0);
    s.sourceRestoreToken = option<std::string>(options, "restore_token");
    const auto found = self.sessions_.find(session);
    // A session the portal does not know is treated as a plain screen cast.
    const bool remote = found != self.sessions_.end() && found->second.remoteDesktop;
    // As the real portals: an unavailable cursor mode or source type is
    // turned down, and so is persisting the screen cast of a remote desktop.
    if (s.cursorMode && self.desktop_.screenCastVersion >= 2 && (*s.cursorMode & self.desktop_.cursorModes) == 0)
      return responseOther;
    // Here one missing type is enough: 7 asked of a desktop with 3 leaves 4, and the call is
    // turned down.
    if ((s.sourceTypes & ~self.desktop_.sourceTypes) != 0) return responseOther;
    if (remote && s.sourcePersistMode != 0) return responseOther;
    return 0u;
  });
}

int TestPortal::start(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<TestPortal*>(userdata);
  const char* session = nullptr;
  const char* parent = nullptr;
  int r = sd_bus_message_read(m, "os", &session, &parent);
  Options options;
  if (r >= 0) r = readOptions(m, options);
  if (r < 0) return r;
  const std::string request = requestPath(m, options);
  const bool remote = std::strcmp(sd_bus_message_get_interface(m), remoteDesktopInterface) == 0;

  // Gathered under one lock and used after it is dropped, since grant() and refuse() lock the same
  // mutex themselves and it is not recursive.
  std::optional<std::string> token;
  std::uint32_t persist = 0;
  std::uint32_t devices = 0;
  std::vector<Stream> streams;
  bool restored = false;
  {
    std::lock_guard guard(self.lock_);
    // Where the desktop keeps grants: remote desktop from version 2, a
    // screen cast of its own from version 4; elsewhere both are dropped.
    if (self.selection_ && remote && self.desktop_.remoteDesktopVersion >= 2) {
      token = self.selection_->restoreToken;
      persist = self.selection_->persistMode;
    } else if (self.selection_ && !remote && self.desktop_.screenCastVersion >= 4) {
      token = self.selection_->sourceRestoreToken;
      persist = self.selection_->sourcePersistMode;
    }
    // The owner can only narrow what was asked: 7 asked with 3 granted gives 3, 1 asked gives 1. A
    // screen cast keeps 0.
    if (self.selection_ && remote) devices = self.selection_->deviceTypes & self.desktop_.grantedDevices;
    // erase() both checks the token and uses it up, so it restores once; a further restore needs
    // the new token grant() hands out. Where remote desktop fails, the test stops before erase()
    // and the token stays good.
    restored = token && !(remote && self.desktop_.remoteDesktopFails) && self.tokens_.erase(*token) > 0;
    streams = self.streams_;
  }
  if ((r = replyRequest(m, request)) < 0) return r;
  if (remote && self.desktop_.remoteDesktopFails) {
    {
      std::lock_guard guard(self.lock_);
      // The session ends before its failure is announced, and no dialog is counted because none
      // was shown.
      self.sessions_.erase(session);
    }
    return sd_bus_emit_signal(self.bus_, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}",
                              responseOther, 0);
  }
  Pending pending{request, session, persist, std::move(streams), remote, devices};
  // A known token goes round the dialog altogether, so it is granted even while answers are held
  // or refused.
  if (restored) return self.grant(pending, false);
  if (self.holds_) {
    std::lock_guard guard(self.lock_);
    // Counted when shown rather than when answered. The request has its reply by now; only its
    // Response waits, for run() to send it after releaseAnswers().
    ++self.dialogs_;
    self.pending_.push_back(std::move(pending));
    return 0;
  }
  return self.refuses_ ? self.refuse(pending, true) : self.grant(pending, true);
}

// Ends the session and answers 1, the owner's refusal. The session and the count are settled
// before the signal leaves, so a test that reacts to the Response sees both.
int TestPortal::refuse(const Pending& pending, bool countDialog) {
  {
    std::lock_guard guard(lock_);
    sessions_.erase(pending.session);
  }
  if (countDialog) ++dialogs_;
  return sd_bus_emit_signal(bus_, pending.request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 1u,
                            0);
}

int TestPortal::grant(const Pending& pending, bool countDialog) {
  {
    std::lock_guard guard(lock_);
    // The session may have been closed while its answer was held. Then there is nowhere to note
    // the devices, but the Response is sent all the same.
    if (auto found = sessions_.find(pending.session); found != sessions_.end()) found->second.devices = pending.devices;
  }
  sd_bus_message* signal = nullptr;
  // Built piece by piece because the number of streams varies. After a first failure the remaining
  // steps are passed over and the code runs on to the unref, which accepts a null message.
  int r = sd_bus_message_new_signal(bus_, &signal, pending.request.c_str(), "org.freedesktop.portal.Request",
                                    "Response");
  if (r >= 0) r = sd_bus_message_append(signal, "u", 0u);
  if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
  if (r >= 0 && pending.remoteDesktop) r = sd_bus_message_append(signal, "{sv}", "devices", "u", pending.devices);
  // This entry nests as key "streams", then a variant, then an array with one struct per monitor.
  // The three closes after the loop end the array, the variant and the entry, in that order.
  if (r >= 0) r = sd_bus_message_open_container(signal, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(signal, "s", "streams");
  if (r >= 0) r = sd_bus_message_open_container(signal, 'v', "a(ua{sv})");
  if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "(ua{sv})");
  for (const Stream& stream : pending.streams) {
    if (r >= 0) r = sd_bus_message_open_container(signal, 'r', "ua{sv}");
    // The 3 is the number of dictionary entries that follow, and must change with them.
    if (r >= 0)
      r = sd_bus_message_append(signal, "ua{sv}", stream.nodeId, 3, "position", "(ii)", stream.x, stream.y, "size",
                                "(ii)", stream.width, stream.height, "source_type", "u", 1u);
    if (r >= 0) r = sd_bus_message_close_container(signal);
  }
  if (r >= 0) r = sd_bus_message_close_container(signal);
  if (r >= 0) r = sd_bus_message_close_container(signal);
  if (r >= 0) r = sd_bus_message_close_container(signal);
  // Only a caller that asked for persistence gets a token: "restore-1", then "restore-2" and so
  // on, each valid until it is used or revoked.
  if (pending.persist != 0) {
    std::string next;
    {
      std::lock_guard guard(lock_);
      next = "restore-" + std::to_string(++nextToken_);
      tokens_.insert(next);
    }
    if (r >= 0) r = sd_bus_message_append(signal, "{sv}", "restore_token", "s", next.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(signal);
  // Counted once the token it hands out exists, and before the host hears
  // the answer: a test that revokes what it saw granted revokes this token.
  if (countDialog) ++dialogs_;
  if (r >= 0) r = sd_bus_send(bus_, signal, nullptr);
  // Drops this function's own reference; the bus holds another for as long as the signal is
  // queued.
  sd_bus_message_unref(signal);
  return r;
}

int TestPortal::openPipeWireRemote(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<TestPortal*>(userdata);
  std::function<int()> opener;
  {
    std::lock_guard guard(self.lock_);
    // Copied so that it runs without the lock: it may take its time, or call the portal's setters,
    // which would otherwise deadlock.
    opener = self.remoteOpener_;
  }
  const int fd = opener ? opener() : -1;
  // sd_bus_error_set() returns a negative number, which makes sd-bus send the error as the reply.
  if (fd < 0) return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed", "no PipeWire remote");
  // sd-bus duplicates the descriptor into the message, so this one is closed whether or not the
  // reply succeeded.
  const int r = sd_bus_reply_method_return(m, "h", fd);
  ::close(fd);
  return r;
}

int TestPortal::notify(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& self = *static_cast<TestPortal*>(userdata);
  const char* session = nullptr;
  int r = sd_bus_message_read(m, "o", &session);
  Options options;
  if (r >= 0) r = readOptions(m, options);
  if (r < 0) return r;
  // The record starts with the method's name and gains one number per argument, so a button press
  // reads "NotifyPointerButton 272 1".
  std::string line = sd_bus_message_get_member(m);
  // The remaining arguments, whatever their types, in order.
  char type = 0;
  while (sd_bus_message_peek_type(m, &type, nullptr) > 0) {
    if (type == 'd') {
      double v = 0;
      r = sd_bus_message_read_basic(m, 'd', &v);
      // Rounds to the nearest whole number, halves away from zero, where the bare cast would cut
      // towards zero: 10.5 is noted as 11 and -2.5 as -3.
      line += " " + std::to_string(static_cast<long long>(v < 0 ? v - 0.5 : v + 0.5));
    } else if (type == 'u') {
      std::uint32_t v = 0;
      r = sd_bus_message_read_basic(m, 'u', &v);
      line += " " + std::to_string(v);
    } else if (type == 'i') {
      std::int32_t v = 0;
      r = sd_bus_message_read_basic(m, 'i', &v);
      line += " " + std::to_string(v);
    } else {
      // An argument of another type is stepped over and leaves nothing in the line.
      r = sd_bus_message_skip(m, nullptr);
    }
    if (r < 0) return r;
  }
  {
    std::lock_guard guard(self.lock_);
    const auto found = self.sessions_.find(session);
    // A closed or unknown session is an error of its own and does not add to
    // refusedNotifications().
    if (found == self.sessions_.end())
      return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotAllowed", "no such session");
    // Refuses screen casts, sessions not yet granted, and devices left out of the grant: with only
    // the keyboard granted, a pointer call gives 1 & 2 = 0.
    if (!found->second.remoteDesktop || (found->second.devices & deviceOf(sd_bus_message_get_member(m))) == 0) {
      ++self.refusedNotifications_;
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied",
                              "Session doesn't have access to a device of this type");
    }
    // Noted before the reply, so a caller that waited for it finds the line in notifications().
    self.notifications_.push_back(std::move(line));
  }
  return sd_bus_reply_method_return(m, "");
}

int TestPortal::closeSession(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& self = *static_cast<TestPortal*>(userdata);
  {
    std::lock_guard guard(self.lock_);
    // The object path the call was sent to is the session's key. Closing an unknown session
    // changes nothing and still succeeds, and no Closed signal follows, as the caller ended it
    // itself.
    self.sessions_.erase(sd_bus_message_get_path(m));
  }
  return sd_bus_reply_method_return(m, "");
}

}  // namespace testsupport
