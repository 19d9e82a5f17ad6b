/*
 * Opens a session with the desktop portal over sd-bus, reads what was granted, and sends input and
 * PipeWire requests through it until it ends. PortalSession::open reads the portal's properties,
 * plans from them, creates a session and has establish run the selection calls and Start in that
 * order; if the portal turns remote control down, it tries again with the screen alone. During
 * opening, each portal request goes through Request, which sends the call and then serves the bus
 * until the matching Response signal arrives. Once open, calls from different threads share one
 * connection and the closed_ flag, both guarded by busLock_. Signal callbacks set that flag, but
 * only while something processes the bus, which closedLocked does.
 */
#include "platform/linux/wayland/portal_session.hpp"

#include "platform/linux/bus_open/open_bus.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform::wayland {
namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* remoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* screenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr const char* sessionInterface = "org.freedesktop.portal.Session";

// Response codes of a request.
constexpr std::uint32_t responseSuccess = 0;
constexpr std::uint32_t responseCancelled = 1;

std::atomic<unsigned> tokenCounter{0};

// The token becomes the last element of an object path, so it holds only letters, digits and
// underscores. With process id 4242 the third token is "mactavrin4242_3". The atomic counter keeps
// tokens distinct when several threads open sessions.
std::string nextToken() { return "mactavrin" + std::to_string(::getpid()) + "_" + std::to_string(++tokenCounter); }

// The portal names request and session objects after the caller's unique
// name: ":1.42" becomes "1_42".
std::string senderPart(sd_bus* bus) {
  const char* unique = nullptr;
  // An empty result means that the connection has no unique name to offer.
  if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) return {};
  std::string part = unique[0] == ':' ? unique + 1 : unique;
  for (char& c : part)
    if (c == '.') c = '_';
  return part;
}

// What a Response signal brought. The initial 2 is neither success nor cancellation, so an
// unreadable code ends as PortalError::failed. It is handed on by pointer, because a copy would
// drop the same message reference twice.
struct Answer {
  bool arrived = false;
  std::uint32_t response = 2;
  sd_bus_message* results = nullptr;  // a reference, positioned before the a{sv}
  ~Answer() {
    if (results) sd_bus_message_unref(results);
  }
};

int onResponse(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* answer = static_cast<Answer*>(userdata);
  // The first Response wins; a later one must not replace `results`, whose reference would then
  // leak.
  if (answer->arrived) return 0;
  std::uint32_t response = 2;
  if (sd_bus_message_read(message, "u", &response) < 0) response = 2;
  answer->arrived = true;
  answer->response = response;
  // sd-bus drops its own reference after the callback, so one is taken here. Reading the "u" has
  // moved the reader on to the result dict, where readSessionHandle and readStartResults expect
  // it.
  answer->results = sd_bus_message_ref(message);
  return 0;
}

// Owns a registration; releasing it disconnects the callback. A Slot must be declared after the
// object its callback writes to: destructors run in reverse order, so the callback is gone before
// its target. run, readProperty and the members of Request rely on this when they give up early.
struct Slot {
  sd_bus_slot* slot = nullptr;
  ~Slot() {
    if (slot) sd_bus_slot_unref(slot);
  }
};

// Bounds on calls that the portal answers at once when it is well: past
// them it counts as hung.
constexpr std::chrono::milliseconds replyLimit{std::chrono::seconds(25)};
// These three are in microseconds, as sd_bus_call takes them: 2 s, 5 s and 0.5 s. Zero would not
// mean "no wait" but sd-bus's default timeout.
constexpr std::uint64_t notifyLimitMicros = 2'000'000;
constexpr std::uint64_t remoteLimitMicros = 5'000'000;
constexpr std::uint64_t closeLimitMicros = 500'000;

// The outcome of one asynchronous method call. `message` is set only on success; on an error just
// the flags are filled, and `serviceGone` is the narrower case within `missing`.
struct Reply {
  bool arrived = false;
  bool failed = false;
  bool missing = false;      // nobody serves that method
  bool serviceGone = false;  // nobody serves the portal at all
  sd_bus_message* message = nullptr;
  ~Reply() {
    if (message) sd_bus_message_unref(message);
  }
};

int onReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* reply = static_cast<Reply*>(userdata);
  reply->arrived = true;
  // An error reply comes through the same callback as a normal one, so it has to be told apart
  // before anyone reads values from it.
  if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
    reply->failed = true;
    reply->missing = sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                     sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
                     sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
                     sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
                     sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    // Kept apart from `missing` because readProperty treats an absent property as 0 but an absent
    // portal as the end of the open.
    reply->serviceGone = sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                         sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    return 0;
  }
  reply->message = sd_bus_message_ref(message);
  return 0;
}

// Serves the bus until `done`, the deadline or the host's quitting, waking
// now and then to see whether the host is quitting.
template <typename Done>
std::expected<void, PortalError> serveUntil(sd_bus* bus, Done done, std::chrono::steady_clock::time_point deadline,
                                            const std::stop_token& stop) {
  // Queued messages are handled first, and quitting and the deadline are looked at only when the
  // queue is empty. An answer that has already been received therefore still counts, even if the
  // deadline passed meanwhile.
  while (!done()) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return std::unexpected(PortalError::busUnavailable);
    if (r > 0) continue;
    if (stop.stop_requested()) return std::unexpected(PortalError::closed);
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(PortalError::timedOut);
    // Waiting in slices bounds how late a stop request is noticed. With 250 ms left the waits are
    // at most 100, 100 and 50 ms; a wait that runs out is no error and just goes round the loop
    // again.
    const auto slice = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100));
    r = sd_bus_wait(bus, static_cast<std::uint64_t>(
                             std::chrono::duration_cast<std::chrono::microseconds>(slice).count()));
    if (r < 0) return std::unexpected(PortalError::busUnavailable);
  }
  return {};
}

// One call of the Request pattern: the Response match is in place before
// the call so that a quick answer is not missed. Neither the call nor the
// answer is waited for past the host's quitting.
class Request {
 public:
  Request(sd_bus* bus, std::chrono::milliseconds wait, std::stop_token stop)
      : bus_(bus), wait_(wait), stop_(std::move(stop)), token_(nextToken()) {}
  const std::string& token() const { return token_; }

  // `build` appends the call's arguments; the options dict is open when it
  // returns with handle_token already in it, and is closed here.
  template <typename Build>
  std::expected<Answer*, PortalError> run(const char* interface, const char* method, Build build) {
    // For unique name ":1.42" and token "mactavrin4242_3" this gives
    // "/org/freedesktop/portal/desktop/request/1_42/mactavrin4242_3".
    const std::string expected = std::string(portalPath) + "/request/" + senderPart(bus_) + "/" + token_;
    if (watch(expected, first_) < 0) return std::unexpected(PortalError::busUnavailable);
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, portalService, portalPath, interface, method);
    if (r >= 0) r = build(call);
    if (r >= 0) r = sd_bus_message_append(call, "{sv}", "handle_token", "s", token_.c_str());
    if (r >= 0) r = sd_bus_message_close_container(call);
    Reply reply;
    Slot pending;
    if (r >= 0) r = sd_bus_call_async(bus_, &pending.slot, call, onReply, &reply, 0);
    // The pending call holds its own reference, so this one can go whether or not sending worked;
    // unref accepts null if the message was never made.
    sd_bus_message_unref(call);
    if (r < 0) return std::unexpected(PortalError::failed);
    // The method reply only delivers the request handle. It has its own limit, separate from the
    // wait for the Response: with an answer wait of 2 minutes, a run can take up to about 145 s.
    auto replied = serveUntil(bus_, [&] { return reply.arrived; }, std::chrono::steady_clock::now() + replyLimit, stop_);
    if (!replied) return std::unexpected(replied.error());
    if (reply.failed) return std::unexpected(reply.missing ? PortalError::portalMissing : PortalError::failed);
    const char* handle = nullptr;
    // `handle` points into reply.message and is valid only as long as `reply` is. If the handle is
    // the expected path, the first match already covers it and no second one is added.
    r = sd_bus_message_read(reply.message, "o", &handle);
    // A portal older than handle tokens answers on a path of its own.
    if (r >= 0 && handle && expected != handle && watch(handle, second_) < 0) r = -1;
    if (r < 0) return std::unexpected(PortalError::malformedAnswer);

    // If the Response was handled while the method reply was awaited, answer_.arrived is already
    // true and this returns at once.
    auto answered = serveUntil(bus_, [&] { return answer_.arrived; }, std::chrono::steady_clock::now() + wait_, stop_);
    if (!answered) return std::unexpected(answered.error());
    // Cancellation is kept apart from other failures because open falls back to the screen alone
    // after `failed` but not after `refused`.
    if (answer_.response == responseCancelled) return std::unexpected(PortalError::refused);
    if (answer_.response != responseSuccess) return std::unexpected(PortalError::failed);
    return &answer_;
  }

 private:
  // Both slots feed the same answer_, so run need not know which path the Response came on.
  int watch(const std::string& path, Slot& slot) {
    return sd_bus_match_signal(bus_, &slot.slot, portalService, path.c_str(), requestInterface, "Response",
                               onResponse, &answer_);
  }

  sd_bus* bus_;
  std::chrono::milliseconds wait_;
  std::stop_token stop_;
  std::string token_;
  // Must stay ahead of the two slots, whose callbacks write into it.
  Answer answer_;
  Slot first_;
  Slot second_;
};

// Skips one dict entry's variant value.
int skipVariant(sd_bus_message* m) { return sd_bus_message_skip(m, "v"); }

// One stream's properties: position (ii), size (ii), source_type u.
int readStreamProperties(sd_bus_message* m, PortalStream& stream) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    // The type is checked along with the name, so a known key with an unexpected type is skipped
    // like an unknown one instead of spoiling the whole answer.
    if (std::strcmp(key, "position") == 0 && sd_bus_message_verify_type(m, 'v', "(ii)") > 0)
      r = sd_bus_message_read(m, "v", "(ii)", &stream.x, &stream.y);
    else if (std::strcmp(key, "size") == 0 && sd_bus_message_verify_type(m, 'v', "(ii)") > 0)
      r = sd_bus_message_read(m, "v", "(ii)", &stream.width, &stream.height);
    else if (std::strcmp(key, "source_type") == 0 && sd_bus_message_verify_type(m, 'v', "u") > 0)
      r = sd_bus_message_read(m, "v", "u", &stream.sourceType);
    else
      r = skipVariant(m);
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  // enter_container gives 0 at the end of the array and a negative value on a broken message; only
  // the first may go on to the exit.
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

const char* describe(PortalError error) {
  // There is no default case, so a compiler can warn when a new PortalError has no text here. The
  // final return covers values outside the enumeration.
  switch (error) {
    case PortalError::busUnavailable: return "the session bus cannot be reached";
    case PortalError::portalMissing: return "no desktop portal offers a screen cast of a monitor";
    case PortalError::refused: return "the owner did not allow it";
    case PortalError::failed: return "the portal ended the request";
    case PortalError::noStreams: return "the portal shares no monitor";
    case PortalError::timedOut: return "the portal did not answer in time";
    case PortalError::malformedAnswer: return "the portal's answer is malformed";
    case PortalError::closed: return "the portal session is closed";
  }
  return "unknown";
}

// A string, or an object path from some portals.
std::expected<std::string, PortalError> readSessionHandle(sd_bus_message* m) {
  std::optional<std::string> handle;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return std::unexpected(PortalError::malformedAnswer);
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return std::unexpected(PortalError::malformedAnswer);
    int r = 0;
    if (std::strcmp(key, "session_handle") == 0) {
      const char* contents = nullptr;
      char type = 0;
      // For a variant, `contents` is the signature of the value inside, which decides between "s"
      // and "o" before anything is read.
      if (sd_bus_message_peek_type(m, &type, &contents) < 0 || !contents)
        return std::unexpected(PortalError::malformedAnswer);
      const char* value = nullptr;
      if (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0) {
        // The read must name the type that is really there, so the one-letter signature found is
        // passed back as a terminated string.
        const char signature[2] = {contents[0], 0};
        r = sd_bus_message_read(m, "v", signature, &value);
        // Copied into a std::string, because `value` points into the message.
        if (r >= 0 && value) handle = value;
      } else {
        r = skipVariant(m);
      }
    } else {
      r = skipVariant(m);
    }
    if (r < 0 || sd_bus_message_exit_container(m) < 0) return std::unexpected(PortalError::malformedAnswer);
  }
  // The handle is later used as an object path, so a string that does not begin with '/' is
  // rejected here, just like a missing or empty one.
  if (sd_bus_message_exit_container(m) < 0 || !handle || handle->empty() || handle->front() != '/')
    return std::unexpected(PortalError::malformedAnswer);
  return *handle;
}

std::expected<PortalGrant, PortalError> readStartResults(sd_bus_message* m) {
  // Keys that are absent leave their defaults: no devices, no streams, no token. An answer without
  // streams is thus well formed here, and establish reports it as noStreams.
  PortalGrant grant;
  const auto malformed = std::unexpected(PortalError::malformedAnswer);
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return malformed;
  int r = 0;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0 || !key) return malformed;
    if (std::strcmp(key, "devices") == 0 && sd_bus_message_verify_type(m, 'v', "u") > 0) {
      r = sd_bus_message_read(m, "v", "u", &grant.devices);
    } else if (std::strcmp(key, "restore_token") == 0 && sd_bus_message_verify_type(m, 'v', "s") > 0) {
      const char* token = nullptr;
      r = sd_bus_message_read(m, "v", "s", &token);
      // An empty token counts as none, so it is never stored and offered later.
      if (r >= 0 && token && *token) grant.restoreToken = token;
    } else if (std::strcmp(key, "streams") == 0 && sd_bus_message_verify_type(m, 'v', "a(ua{sv})") > 0) {
      // Streams are nested as variant, array, struct. Each level entered must be left again in
      // reverse: the struct inside the loop, then the array and the variant after it. Otherwise
      // the exit from the dict entry below would fail.
      r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
      if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(ua{sv})");
      // Ends with 0 after the last struct or with a negative value on any error, including one
      // from the loop's body; the exits below run only in the first case.
      while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
        PortalStream stream;
        r = sd_bus_message_read(m, "u", &stream.nodeId);
        if (r >= 0) r = readStreamProperties(m, stream);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r >= 0) grant.streams.push_back(stream);
      }
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r >= 0) r = sd_bus_message_exit_container(m);
    } else {
      r = skipVariant(m);
    }
    if (r < 0 || sd_bus_message_exit_container(m) < 0) return malformed;
  }
  if (r < 0 || sd_bus_message_exit_container(m) < 0) return malformed;
  return grant;
}

std::optional<std::string> KeychainRestoreTokenStore::load() {
  auto item = store_.read(account);
  // A failed read, no item and an empty item all mean "no token", so the open goes on without one.
  if (!item || !*item || (*item)->empty()) return std::nullopt;
  return std::string((*item)->begin(), (*item)->end());
}

void KeychainRestoreTokenStore::save(const std::string& token) {
  // The store takes bytes, so the token is converted byte for byte and load turns it back. The
  // result of the write is dropped, and the caller does not learn of a failure.
  const protocol::Bytes bytes(token.begin(), token.end());
  (void)store_.save(bytes, account);
}

void MemoryRestoreTokenStore::applyTo(RestoreTokenStore& store) const {
  // Without a change the target store is left alone. A change with no token held means forget was
  // called last, and that is passed on as a deletion.
  if (!changed_) return;
  if (token_)
    store.save(*token_);
  else
    store.forget();
}

void KeychainRestoreTokenStore::forget() { (void)store_.deleteItem(account); }

namespace {

// Used while the connection is not yet, or no longer, owned by a PortalSession. It flushes queued
// messages before closing.
struct BusDeleter {
  void operator()(sd_bus* bus) const {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

// `userdata` is the session's closed_. sd-bus calls this from sd_bus_process, which closedLocked
// runs under busLock_, so the write needs no lock of its own.
int onSessionClosed(sd_bus_message*, void* userdata, sd_bus_error*) {
  *static_cast<bool*>(userdata) = true;
  return 0;
}

// The portal's name without an owner: the portal (or the desktop under it)
// is gone, and its sessions with it.
int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0) return 0;
  // `after` is empty when the name loses its owner. When the portal appears on the bus it is a
  // unique name such as ":1.61", and the flag stays as it was.
  if (name && std::strcmp(name, portalService) == 0 && (!after || !*after)) *static_cast<bool*>(userdata) = true;
  return 0;
}

// One unsigned property; 0 where the interface or property is missing.
// Asked without blocking, so that a hung portal holds neither the open
// past its bound nor the host's quitting.
std::expected<std::uint32_t, PortalError> readProperty(sd_bus* bus, const char* interface, const char* name,
                                                       const std::stop_token& stop) {
  Reply reply;
  Slot pending;
  int r = sd_bus_call_method_async(bus, &pending.slot, portalService, portalPath, "org.freedesktop.DBus.Properties",
                                   "Get", onReply, &reply, "ss", interface, name);
  if (r < 0) return std::unexpected(PortalError::busUnavailable);
  auto replied = serveUntil(bus, [&] { return reply.arrived; }, std::chrono::steady_clock::now() + replyLimit, stop);
  if (!replied) return std::unexpected(replied.error());
  // An error other than an absent service, such as an unknown interface, reads as 0, so a portal
  // without RemoteDesktop still gets an offer with zeros in those fields.
  if (reply.failed) {
    // Nobody serves the portal at all, or it does not have this.
    if (reply.missing && reply.serviceGone) return std::unexpected(PortalError::portalMissing);
    return 0u;
  }
  std::uint32_t value = 0;
  // A value of another type also counts as "not offered".
  if (sd_bus_message_read(reply.message, "v", "u", &value) < 0) return 0u;
  return value;
}

// What the portal offers; none when nobody serves it.
std::expected<PortalOffer, PortalError> readOffer(sd_bus* bus, const std::stop_token& stop) {
  PortalOffer offer;
  // Ties each property to the PortalOffer field it fills, so a further property needs only a
  // further row.
  struct Read {
    const char* interface;
    const char* name;
    std::uint32_t PortalOffer::*into;
  };
  const Read reads[] = {
      {screenCast, "version", &PortalOffer::screenCastVersion},
      {screenCast, "AvailableSourceTypes", &PortalOffer::sourceTypes},
      {screenCast, "AvailableCursorModes", &PortalOffer::cursorModes},
      {remoteDesktop, "version", &PortalOffer::remoteDesktopVersion},
      {remoteDesktop, "AvailableDeviceTypes", &PortalOffer::deviceTypes},
  };
  for (const Read& read : reads) {
    auto value = readProperty(bus, read.interface, read.name, stop);
    // The first failure ends the reading, so a hung portal costs one reply limit and not one for
    // each row.
    if (!value) return std::unexpected(value.error());
    offer.*read.into = *value;
  }
  return offer;
}

// Creates a session on `interface`; its object path.
std::expected<std::string, PortalError> createSession(sd_bus* bus, const char* interface, const std::stop_token& stop) {
  // Names the session, while the Request draws a second token for its own handle. In a fresh
  // process the session gets number 1 and the request number 2.
  const std::string sessionToken = nextToken();
  Request create(bus, replyLimit, stop);
  auto created = create.run(interface, "CreateSession", [&](sd_bus_message* call) {
    int r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(call, "{sv}", "session_handle_token", "s", sessionToken.c_str());
    return r;
  });
  if (!created) return std::unexpected(created.error());
  // The path is taken from the portal's answer and not built from the token. It is copied out
  // before `create` releases the message.
  return readSessionHandle((*created)->results);
}

// A remote-desktop grant that the portal itself turned down (not the
// owner): the screen may still be had alone.
bool screenAloneMayServe(PortalError error) {
  // A refusal is the owner's decision and is not followed by another question. After a timeout, a
  // stop request or a lost bus, a second attempt would meet the same obstacle.
  return error == PortalError::failed || error == PortalError::portalMissing || error == PortalError::malformedAnswer;
}

}  // namespace

std::expected<std::unique_ptr<PortalSession>, PortalError> PortalSession::open(RestoreTokenStore& tokens,
                                                                                const Options& options) {
  Bus bus(platform::dbus::openBus(options.busAddress, false));
  if (!bus) return std::unexpected(PortalError::busUnavailable);
  auto offer = readOffer(bus.get(), options.stop);
  if (!offer) return std::unexpected(offer.error());
  if (!offersScreen(*offer)) return std::unexpected(PortalError::portalMissing);

  std::unique_ptr<PortalSession> session;
  PortalPlan plan = planSession(*offer);
  if (plan.remoteDesktop) {
    auto path = createSession(bus.get(), remoteDesktop, options.stop);
    if (path) {
      // Ownership of the connection moves into the session, and `bus` is empty from here on.
      session.reset(new PortalSession(bus.release(), *path));
      session->offer_ = *offer;
      session->plan_ = plan;
      auto established = session->establish(tokens, options);
      if (established) return session;
      // Returning here destroys `session`, and its destructor sends Close for the unfinished
      // session.
      if (!screenAloneMayServe(established.error())) return std::unexpected(established.error());
      // The connection goes on serving the screen-only session.
      bus.reset(session->bus_);
      session->bus_ = nullptr;
      session->closed_ = true;  // nothing is closed twice
      sd_bus_error error{};
      // Ends the half-made session on the portal before another is created on the same connection.
      // The result is not examined, since the fallback goes ahead either way.
      sd_bus_call_method(bus.get(), portalService, session->sessionPath_.c_str(), sessionInterface, "Close", &error,
                         nullptr, "");
      sd_bus_error_free(&error);
      session.reset();
    } else if (!screenAloneMayServe(path.error())) {
      return std::unexpected(path.error());
    }
    // Reached when creating or establishing the remote session failed; a plan without remote
    // desktop skips this block and is used unchanged.
    plan = screenOnlyPlan(*offer);
  }
  auto path = createSession(bus.get(), screenCast, options.stop);
  if (!path) return std::unexpected(path.error());
  session.reset(new PortalSession(bus.release(), *path));
  session->offer_ = *offer;
  session->plan_ = plan;
  auto established = session->establish(tokens, options);
  if (!established) return std::unexpected(established.error());
  return session;
}

// Runs before open hands the session to anyone, so it uses bus_ without taking busLock_.
std::expected<void, PortalError> PortalSession::establish(RestoreTokenStore& tokens, const Options& options) {
  sd_bus* b = bus_;
  const char* path = sessionPath_.c_str();
  // When false, nothing is loaded, saved or forgotten. When true, a token in the grant replaces
  // the old one, and a grant without one removes the token that was offered.
  const bool persists = plan_.persistence != PortalPersistence::none;
  // A token is offered only where the portal keeps grants; one kept for
  // another desktop stays for it.
  const std::optional<std::string> stored = persists ? tokens.load() : std::nullopt;
  // Called for SelectDevices or for SelectSources, never both, as plan_.persistence picks one. It
  // adds to the options dict the caller has just opened; restore_token is left out when none is
  // stored.
  auto appendPersistence = [&](sd_bus_message* call) {
    int r = sd_bus_message_append(call, "{sv}", "persist_mode", "u", portalPersistUntilRevoked);
    if (r >= 0 && stored) r = sd_bus_message_append(call, "{sv}", "restore_token", "s", stored->c_str());
    return r;
  };

  if (plan_.remoteDesktop) {
    // The earlier grant, devices and monitors together, when there is one.
    Request devices(b, replyLimit, options.stop);
    auto selected = devices.run(remoteDesktop, "SelectDevices", [&](sd_bus_message* call) {
      int r = sd_bus_message_append(call, "o", path);
      if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
      if (r >= 0) r = sd_bus_message_append(call, "{sv}", "types", "u", plan_.devices);
      if (r >= 0 && plan_.persistence == PortalPersistence::remoteDesktop) r = appendPersistence(call);
      return r;
    });
    if (!selected) return std::unexpected(selected.error());
  }

  // Every monitor, the cursor as the plan says.
  Request sources(b, replyLimit, options.stop);
  auto chosen = sources.run(screenCast, "SelectSources", [&](sd_bus_message* call) {
    int r = sd_bus_message_append(call, "o", path);
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(call, "{sv}", "types", "u", portalMonitorSource);
    if (r >= 0) r = sd_bus_message_append(call, "{sv}", "multiple", "b", 1);
    // Zero stands for no mode in the plan; the option is then omitted and the portal uses its
    // default.
    if (r >= 0 && plan_.cursorMode != 0) r = sd_bus_message_append(call, "{sv}", "cursor_mode", "u", plan_.cursorMode);
    if (r >= 0 && plan_.persistence == PortalPersistence::screenCast) r = appendPersistence(call);
    return r;
  });
  if (!chosen) return std::unexpected(chosen.error());

  // Start: the owner's dialog, unless the token restored the grant.
  Request start(b, options.answerWait, options.stop);
  // Start belongs to the interface that created the session. The empty string is the parent
  // window, meaning none.
  auto started = start.run(plan_.remoteDesktop ? remoteDesktop : screenCast, "Start", [&](sd_bus_message* call) {
    int r = sd_bus_message_append(call, "os", path, "");
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    return r;
  });
  // Only a refusal drops the stored token. After a timeout or a stop request it stays for the next
  // open.
  if (!started) {
    // A token the owner has since refused would only fail again.
    if (started.error() == PortalError::refused && stored) tokens.forget();
    return std::unexpected(started.error());
  }
  // Must be read while `start` lives, since it holds the reference to the message.
  auto grant = readStartResults((*started)->results);
  if (!grant) return std::unexpected(grant.error());
  if (grant->streams.empty()) return std::unexpected(PortalError::noStreams);
  // A screen cast grants no devices, whatever its answer says.
  if (!plan_.remoteDesktop) grant->devices = 0;
  // A token is used once; the portal hands out the next.
  if (grant->restoreToken && persists)
    tokens.save(*grant->restoreToken);
  else if (stored)
    tokens.forget();
  grant_ = std::move(*grant);
  watchEnd();
  return {};
}

// Both matches store the address of closed_, so the object must stay where it is; it lives behind
// a unique_ptr and cannot be copied.
void PortalSession::watchEnd() {
  sd_bus_match_signal(bus_, &closedSlot_, portalService, sessionPath_.c_str(), sessionInterface, "Closed",
                      onSessionClosed, &closed_);
  // The arg0 filter has the bus send owner changes of this one name only. It is written out here
  // and must stay equal to portalService, or onOwnerChanged would never find its name.
  sd_bus_add_match(bus_, &ownerSlot_,
                   "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                   "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.portal.Desktop'",
                   onOwnerChanged, &closed_);
}

PortalSession::PortalSession(sd_bus* bus, std::string sessionPath) : bus_(bus), sessionPath_(std::move(sessionPath)) {}

// Takes no lock, so no other thread may still be using the session. The slots go first, as their
// callbacks refer to closed_. bus_ is null when open has taken the connection back.
PortalSession::~PortalSession() {
  if (closedSlot_) sd_bus_slot_unref(closedSlot_);
  if (ownerSlot_) sd_bus_slot_unref(ownerSlot_);
  if (!bus_) return;
  // Nothing is left to close when the portal ended the session, vanished or stopped answering.
  if (!closed_) {
    // Bounded: a hung portal does not hold the host's ending.
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, portalService, sessionPath_.c_str(), sessionInterface, "Close") >=
        0) {
      sd_bus_error error{};
      sd_bus_call(bus_, call, closeLimitMicros, &error, nullptr);
      sd_bus_error_free(&error);
      sd_bus_message_unref(call);
    }
  }
  // Unlike BusDeleter this does not flush, which could block on the socket.
  sd_bus_close_unref(bus_);
}

bool PortalSession::closed() {
  std::lock_guard guard(busLock_);
  return closedLocked();
}

// The caller must hold busLock_; std::mutex is not recursive, so locking here would deadlock.
// Pending messages are processed until none is left or a callback sets closed_. Nothing sets the
// flag back to false.
bool PortalSession::closedLocked() {
  int r = 0;
  while (!closed_ && (r = sd_bus_process(bus_, nullptr)) > 0) {
  }
  // A connection that broke takes the session with it.
  if (r < 0) closed_ = true;
  return closed_;
}

std::expected<int, PortalError> PortalSession::openPipeWireRemote() {
  std::lock_guard guard(busLock_);
  if (closedLocked()) return std::unexpected(PortalError::closed);
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, portalService, portalPath, screenCast, "OpenPipeWireRemote");
  // The 0 is the number of entries in the a{sv}, that is, empty options.
  if (r >= 0) r = sd_bus_message_append(call, "oa{sv}", sessionPath_.c_str(), 0);
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  if (r >= 0) r = sd_bus_call(bus_, call, remoteLimitMicros, &error, &reply);
  sd_bus_message_unref(call);
  sd_bus_error_free(&error);
  if (r == -ETIMEDOUT) closed_ = true;
  // A call can fail because the portal has just gone. Processing the signals that wait shows
  // whether to report `closed` or only a failed call.
  if (r < 0) return std::unexpected(closedLocked() ? PortalError::closed : PortalError::failed);
  int fd = -1;
  r = sd_bus_message_read(reply, "h", &fd);
  // The descriptor read from the message belongs to it and is closed with it, so it is duplicated
  // before the unref. The copy is closed on exec and numbered 3 or higher, clear of the standard
  // streams.
  const int owned = r >= 0 && fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  sd_bus_message_unref(reply);
  if (owned < 0) return std::unexpected(PortalError::malformedAnswer);
  return owned;
}

// Sends one RemoteDesktop input call: the session path and empty options, then the arguments.
// These must match `signature` exactly in type and order, as the compiler cannot check them.
// pointerButton(272, true) sends "oa{sv}" followed by "iu" with 272 and 1.
std::expected<void, PortalError> PortalSession::notify(const char* method, const char* signature, ...) {
  std::lock_guard guard(busLock_);
  // Looks at the flag alone and does not process the bus, so a session that has ended is noticed
  // through closed() or after a failed call.
  if (closed_) return std::unexpected(PortalError::closed);
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, portalService, portalPath, remoteDesktop, method);
  if (r >= 0) r = sd_bus_message_append(call, "oa{sv}", sessionPath_.c_str(), 0);
  if (r >= 0) {
    va_list arguments;
    va_start(arguments, signature);
    r = sd_bus_message_appendv(call, signature, arguments);
    va_end(arguments);
  }
  sd_bus_error error{};
  // Waits for the reply with busLock_ held, so other callers, closed() included, can wait up to 2
  // s as well.
  if (r >= 0) r = sd_bus_call(bus_, call, notifyLimitMicros, &error, nullptr);
  sd_bus_message_unref(call);
  sd_bus_error_free(&error);
  // A portal that stops answering is taken for gone, so input does not
  // hold the host thread on it again and again.
  if (r == -ETIMEDOUT) closed_ = true;
  if (r < 0) return std::unexpected(closedLocked() ? PortalError::closed : PortalError::failed);
  return {};
}

std::expected<void, PortalError> PortalSession::pointerMotionAbsolute(std::uint32_t stream, double x, double y) {
  // The portal expects a PipeWire node id as the stream, as found in PortalStream::nodeId.
  return notify("NotifyPointerMotionAbsolute", "udd", stream, x, y);
}
std::expected<void, PortalError> PortalSession::pointerMotion(double dx, double dy) {
  return notify("NotifyPointerMotion", "dd", dx, dy);
}
std::expected<void, PortalError> PortalSession::pointerButton(std::int32_t button, bool pressed) {
  return notify("NotifyPointerButton", "iu", button, static_cast<std::uint32_t>(pressed ? 1 : 0));
}
std::expected<void, PortalError> PortalSession::pointerAxisDiscrete(std::uint32_t axis, std::int32_t steps) {
  // Here the unsigned value comes first, the reverse of the button and key calls; the steps are
  // signed to give the direction.
  return notify("NotifyPointerAxisDiscrete", "ui", axis, steps);
}
std::expected<void, PortalError> PortalSession::keyboardKeycode(std::int32_t keycode, bool pressed) {
  return notify("NotifyKeyboardKeycode", "iu", keycode, static_cast<std::uint32_t>(pressed ? 1 : 0));
}
std::expected<void, PortalError> PortalSession::keyboardKeysym(std::int32_t keysym, bool pressed) {
  return notify("NotifyKeyboardKeysym", "iu", keysym, static_cast<std::uint32_t>(pressed ? 1 : 0));
}

}  // namespace platform::wayland
