/*
 * Sends start and stop requests to the power helper over D-Bus from a single worker thread. The
 * public methods queue a job and return; the worker takes jobs in order, confirms who owns the
 * helper's name, makes the call and passes the outcome to the callback on that thread. The
 * connection and last seen peer belong to the worker and need no lock, while the mutex guards the
 * queue and the stop flag.
 */
#include "platform/linux/system_dbus/power_helper_client.hpp"

#include <cerrno>
#include <future>
#include <type_traits>

#include "platform/executor.hpp"
#include "platform/log.hpp"

namespace platform::system_dbus {

const char* describe(PowerHelperError error) {
  switch (error) {
    case PowerHelperError::unconfigured: return "the power helper is not configured in this build";
    case PowerHelperError::cannotConnect: return "no connection to the system bus";
    case PowerHelperError::notRunning: return "the power helper is not running";
    case PowerHelperError::untrustedPeer: return "the power helper's bus name is owned by an unexpected peer";
    case PowerHelperError::callFailed: return "the power helper's call failed";
    case PowerHelperError::badReply: return "the power helper's answer is malformed";
    case PowerHelperError::timedOut: return "the power helper did not answer in time";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

namespace {
constexpr const char* busDaemon = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

// The bus daemon's answer about `argument`: one value of `type` ('s' or
// 'u'), read while the reply is still alive.
template <typename T>
bool askBusDaemon(sd_bus* bus, const char* method, const char* argument, T* out) {
  // Returns true only when a value was actually read; a reply with nothing in it makes the read
  // return 0, which counts as failure. A string is copied because its text belongs to the reply.
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, busDaemon, busPath, busDaemon, method, &error, &reply, "s", argument);
  if (r >= 0) {
    if constexpr (std::is_same_v<T, std::string>) {
      const char* text = nullptr;
      r = sd_bus_message_read(reply, "s", &text);
      if (r > 0 && text) *out = text;
    } else {
      r = sd_bus_message_read(reply, "u", out);
    }
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return r > 0;
}
}  // namespace

std::string PowerHelperClient::objectPath(const std::string& busName) {
  // Object path elements allow only letters, digits and underscores, so "a.b-c" becomes "/a/b_c".
  std::string path = "/" + busName;
  for (auto& c : path)
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  return path;
}

PowerHelperClient::PowerHelperClient(std::optional<app::PowerHelper::Requirement> requirement,
                                     std::optional<std::string> busAddress, std::chrono::milliseconds timeout)
    : requirement_(std::move(requirement)), busAddress_(std::move(busAddress)), timeout_(timeout),
      worker_([this] { run(); }) {}

// Jobs already queued still run, so this can block for several bus calls, and callbacks may fire
// until the join returns. What they capture must live that long.
PowerHelperClient::~PowerHelperClient() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void PowerHelperClient::post(Job job) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void PowerHelperClient::run() {
  platform::setCurrentThreadName("power-helper");
  for (;;) {
    // Declared inside the loop so that a finished job's captures are destroyed before the next
    // wait.
    Job job;
    {
      std::unique_lock guard(lock_);
      // The predicate covers spurious wake-ups as well as a job or stop request that arrived
      // before the wait began.
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and every queued call answered
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so a callback may queue another request; it would deadlock in post()
    // otherwise.
    job();
  }
}

std::expected<std::string, PowerHelperError> PowerHelperClient::checkedPeer() {
  // Checked first, so that without a usable requirement no connection is opened. Past this point
  // requirement_ can be dereferenced, which call() relies on.
  if (!requirement_ || !app::PowerHelper::isValidBusName(requirement_->busName))
    return std::unexpected(PowerHelperError::unconfigured);
  if (bus_ && sd_bus_is_open(bus_.bus) <= 0) bus_.reset();
  if (!bus_) bus_ = openBus(busAddress_, true, timeout_);
  if (!bus_) return std::unexpected(PowerHelperError::cannotConnect);

  // The bus daemon's own answers, not anything the peer claims.
  std::string peer;
  if (!askBusDaemon(bus_.bus, "GetNameOwner", requirement_->busName.c_str(), &peer) || peer.empty()) {
    // The query fails both when nobody owns the name and when the connection died. Only a dead
    // connection is dropped; a healthy one is kept for the next attempt.
    if (sd_bus_is_open(bus_.bus) <= 0) bus_.reset();
    return std::unexpected(PowerHelperError::notRunning);
  }
  std::uint32_t uid = 0;
  // Asks about the unique name just obtained, not the well-known one, so the user id belongs to
  // the same connection the call will go to. A failed query is refused just like a wrong id.
  if (!askBusDaemon(bus_.bus, "GetConnectionUnixUser", peer.c_str(), &uid) || uid != requirement_->ownerUid) {
    platform::Logger::power().error("Power helper refused: %{public}s is not owned by the required user",
                                    requirement_->busName);
    return std::unexpected(PowerHelperError::untrustedPeer);
  }
  // A different unique name means that the helper reconnected since the last checked call: ":1.20"
  // followed by ":1.31" reports an interruption, before the new call is sent. The first peer
  // reports none, and lastPeer_ survives failures and reconnects so a restart in between is still
  // noticed.
  if (!lastPeer_.empty() && lastPeer_ != peer && onInterrupted) onInterrupted();
  lastPeer_ = peer;
  return peer;
}

std::expected<app::PowerHelperReply, PowerHelperError> PowerHelperClient::call(const char* method,
                                                                               bool externalDisplay) {
  auto peer = checkedPeer();
  if (!peer) return std::unexpected(peer.error());
  const auto path = objectPath(requirement_->busName);
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  // Addressed to the unique name that passed the check, so a new owner of
  // the well-known name cannot take the call.
  const int r = sd_bus_call_method(bus_.bus, peer->c_str(), path.c_str(), requirement_->busName.c_str(), method,
                                   &error, &reply, "b", externalDisplay ? 1 : 0);
  std::expected<app::PowerHelperReply, PowerHelperError> result;
  if (r < 0) {
    // A timeout can show up as the errno value or as either of two D-Bus error names; other
    // failures become callFailed.
    result = std::unexpected(r == -ETIMEDOUT || sd_bus_error_has_name(&error, SD_BUS_ERROR_TIMEOUT) ||
                                     sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY)
                                 ? PowerHelperError::timedOut
                                 : PowerHelperError::callFailed);
  } else if (std::string_view(method) == requestSessionMethod) {
    // The reply must hold an int64 and then a double, matching these variable types exactly
    // because the read is variadic.
    std::int64_t code = 0;
    double seconds = 0;
    if (sd_bus_message_read(reply, "xd", &code, &seconds) <= 0)
      result = std::unexpected(PowerHelperError::badReply);
    else
      result = app::PowerHelperReply{code, seconds};
  } else {
    result = app::PowerHelperReply{};  // the stop's answer is not used
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result;
}

void PowerHelperClient::requestSession(bool externalDisplay,
                                       std::function<void(std::expected<app::PowerHelperReply, std::string>)> done) {
  post([this, externalDisplay, done = std::move(done)] {
    auto result = call(requestSessionMethod, externalDisplay);
    // The request has been made by now; an empty callback only discards its outcome.
    if (!done) return;
    if (result) done(*result);
    else done(std::unexpected(std::string(describe(result.error()))));
  });
}

void PowerHelperClient::stopSession(bool externalDisplay, std::function<void(std::expected<void, std::string>)> done) {
  post([this, externalDisplay, done = std::move(done)] {
    auto result = call(stopSessionMethod, externalDisplay);
    if (!done) return;
    if (result) done({});
    else done(std::unexpected(std::string(describe(result.error()))));
  });
}

std::expected<void, std::string> PowerHelperClient::stopSessionAndWait(bool externalDisplay) {
  // Shared with the callback because the wait below can give up first: the late answer then still
  // finds a live promise to set.
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = promise->get_future();
  // Must not be called from a callback of this client: the worker would wait for a job that only
  // it can run, until the limit of three timeouts (9 s with the default 3 s) expires. Giving up
  // does not cancel the queued stop.
  stopSession(externalDisplay, [promise](std::expected<void, std::string> result) { promise->set_value(result); });
  // The call itself is bounded; the margin covers calls queued before it.
  if (answer.wait_for(timeout_ * 3) != std::future_status::ready)
    return std::unexpected(std::string(describe(PowerHelperError::timedOut)));
  return answer.get();
}

}  // namespace platform::system_dbus
