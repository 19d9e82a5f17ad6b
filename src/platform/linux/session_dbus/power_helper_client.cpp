/*
 * Runs calls to the power helper as jobs on one worker thread, which alone uses the bus connection
 * while it lives. requestSession and stopSession queue a job and return. The worker takes jobs in
 * order, has checkedPeer connect if needed and vet the helper's current owner, then sends the
 * method to that owner. Callbacks run on the worker, so a slow one holds up every later job.
 */
#include "platform/linux/session_dbus/power_helper_client.hpp"

#include <systemd/sd-bus.h>

#include <future>

#include "platform/executor.hpp"

namespace platform::session_dbus {

// worker_ is declared last in the class, so the lock, the queue and the bus pointer are already
// built when run() starts using them.
DbusPowerHelperConnection::DbusPowerHelperConnection(std::optional<std::string> busAddress, PeerCheck peerCheck,
                                                     std::chrono::milliseconds timeout)
    : busAddress_(std::move(busAddress)), peerCheck_(std::move(peerCheck)), timeout_(timeout),
      worker_([this] { run(); }) {}

// Jobs still queued are run, not dropped, so this can block for as long as their calls take. It
// must not run on the worker thread, as from a done callback, because the worker cannot join
// itself.
DbusPowerHelperConnection::~DbusPowerHelperConnection() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  // Only after the join may this thread touch bus_. A null bus_, when no call ever connected, is
  // accepted.
  sd_bus_flush_close_unref(bus_);
}

void DbusPowerHelperConnection::post(Job job) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void DbusPowerHelperConnection::run() {
  platform::setCurrentThreadName("power-helper");
  for (;;) {
    Job job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and every queued call answered
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock held, so a callback may itself queue another call.
    job();
  }
}

std::expected<std::string, std::string> DbusPowerHelperConnection::checkedPeer() {
  if (!bus_) {
    int r = 0;
    if (busAddress_) {
      r = sd_bus_new(&bus_);
      if (r >= 0) r = sd_bus_set_address(bus_, busAddress_->c_str());
      if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
      if (r >= 0) r = sd_bus_start(bus_);
    } else {
      r = sd_bus_open_system(&bus_);
    }
    if (r < 0) {
      // The unref returns null, so the next call starts again with a fresh connection.
      bus_ = sd_bus_flush_close_unref(bus_);
      return std::unexpected(std::string("no connection to the system bus"));
    }
    // sd-bus counts in microseconds: the default 3 s is 3000 ms, passed as 3000000.
    sd_bus_set_method_call_timeout(bus_, static_cast<std::uint64_t>(timeout_.count()) * 1000);
  }
  // The bus daemon's own answers, not anything the peer claims.
  std::string peer;
  std::uint32_t uid = 0;
  auto ask = [this, &peer, &uid](const char* method, const char* argument) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                               &error, &reply, "s", argument);
    if (r >= 0) {
      if (std::string_view(method) == "GetNameOwner") {
        const char* text = nullptr;
        r = sd_bus_message_read(reply, "s", &text);
        if (r >= 0 && text) peer = text;
      } else {
        r = sd_bus_message_read(reply, "u", &uid);
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0;
  };
  if (!ask("GetNameOwner", powerHelperBusName) || peer.empty()) {
    // A connection that has dropped is let go here so that the next call reconnects. An open one
    // is kept, since the helper may merely be absent.
    if (!sd_bus_is_open(bus_)) bus_ = sd_bus_flush_close_unref(bus_);
    return std::unexpected(std::string("the power helper is not running"));
  }
  const bool known = ask("GetConnectionUnixUser", peer.c_str());
  if (!known || !peerCheck_ || !peerCheck_(static_cast<uid_t>(uid)))
    return std::unexpected(std::string("the power helper's bus name is owned by an unexpected peer"));
  // A different unique name means the helper restarted or was replaced since the last call that
  // passed the check, for example :1.5 then and :1.9 now. The first peer found reports nothing, as
  // lastPeer_ is still empty.
  if (!lastPeer_.empty() && lastPeer_ != peer && onInterrupted) onInterrupted();
  lastPeer_ = peer;
  return peer;
}

std::expected<app::PowerHelperReply, std::string> DbusPowerHelperConnection::call(const char* method,
                                                                                 bool externalDisplay) {
  auto peer = checkedPeer();
  if (!peer) return std::unexpected(peer.error());
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Addressed to the unique name that passed the check, so a new owner of
  // the well-known name cannot take the call.
  int r = sd_bus_call_method(bus_, peer->c_str(), powerHelperObjectPath, powerHelperInterface, method, &error, &reply,
                             "b", externalDisplay ? 1 : 0);
  std::expected<app::PowerHelperReply, std::string> result;
  if (r < 0) {
    // Prefer the peer's message, then the error name; a failure that filled in neither gives the
    // fixed text.
    result = std::unexpected(std::string(error.message ? error.message : error.name ? error.name : "no answer"));
  } else if (std::string_view(method) == "RequestSession") {
    std::int64_t code = 0;
    double seconds = 0;
    // The answer is a signed 64-bit code followed by a double; any other signature counts as
    // malformed.
    if (sd_bus_message_read(reply, "xd", &code, &seconds) < 0) {
      result = std::unexpected(std::string("the power helper's answer is malformed"));
    } else {
      result = app::PowerHelperReply{code, seconds};
    }
  } else {
    result = app::PowerHelperReply{};
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result;
}

void DbusPowerHelperConnection::requestSession(
    bool externalDisplay, std::function<void(std::expected<app::PowerHelperReply, std::string>)> done) {
  post([this, externalDisplay, done = std::move(done)] { done(call("RequestSession", externalDisplay)); });
}

void DbusPowerHelperConnection::stopSession(bool externalDisplay,
                                            std::function<void(std::expected<void, std::string>)> done) {
  post([this, externalDisplay, done = std::move(done)] {
    auto result = call("StopSession", externalDisplay);
    if (!done) return;
    if (result) done({});
    else done(std::unexpected(result.error()));
  });
}

std::expected<void, std::string> DbusPowerHelperConnection::stopSessionAndWait(bool externalDisplay) {
  // Shared with the job because a timeout here does not withdraw it: the worker may set the value
  // after this function has returned. Called from the worker thread, this would wait for a job
  // that cannot start until it returns.
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = promise->get_future();
  stopSession(externalDisplay, [promise](std::expected<void, std::string> result) { promise->set_value(result); });
  // The call itself is bounded; the margin covers calls queued before it.
  if (answer.wait_for(timeout_ * 3) != std::future_status::ready)
    return std::unexpected(std::string("the power helper did not answer in time"));
  return answer.get();
}

}  // namespace platform::session_dbus
