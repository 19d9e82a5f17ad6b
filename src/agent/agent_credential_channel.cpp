/*
 * Keeps one socket connection to the agent and turns its newline-ended JSON lines into callbacks.
 * tick() connects and sends what is pending; a reader thread started by connect() pushes incoming
 * lines into the backlog, and workOff() takes them out on the executor and gives them to
 * handleLine(). Writes go through send() under the connection's lock, which the reader also takes
 * before it closes the descriptor. When a connection is found dead, connectionLost() clears the
 * answer and AI state before the listeners hear of it. Device authorizations live outside the
 * connection, so a new one can repeat those still pending.
 */
#include "agent/agent_credential_channel.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "agent/agent_line_reader.hpp"
#include "agent/agent_line_type.hpp"
#include "agent/agent_socket.hpp"
#include "platform/log.hpp"

namespace agent {

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix.host", "gateway-channel");
  return logger;
}

// Strict about the type: 1 or "true" reads as absent, so get() never meets a value it would throw
// on.
std::optional<bool> boolean(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Must stay in step with the branches of handleLine(): a type missing here is dropped after the
// scan and never reaches its branch.
bool actsOnType(std::string_view type) {
  return type == "agent.permissions" || type == "agent.activity" || type == "gateway.credential.needed" ||
         type == "gateway.credential.ok" || type == "agent.ai_status";
}

}  // namespace

AgentPermissionReport AgentPermissionReport::parse(const nlohmann::json& object) {
  return {boolean(object, "accessibility"), boolean(object, "screen_recording"), boolean(object, "post_events")};
}

// The wait is checked before `answered`, so an agent that answered earlier can still turn
// unresponsive. Asked at uptime 100 and silent since, it is unresponsive from 130 on.
app::AgentAnswerStatus AgentAnswerWatch::status(double uptime) const {
  if (!connected) return app::AgentAnswerStatus::waiting;
  if (waitingSince && uptime - *waitingSince >= unresponsiveAfter) return app::AgentAnswerStatus::unresponsive;
  return answered ? app::AgentAnswerStatus::answering : app::AgentAnswerStatus::waiting;
}

bool BrennixAIStatus::apply(const nlohmann::json& object, platform::WallClock::time_point now,
                            const protocol::Bytes& tag) {
  // A missing or non-string type gives an empty optional, which is unequal to the word, so such an
  // object is turned away here too.
  if (text(object, "type") != "agent.ai_status") return false;
  auto reported = text(object, "state");
  if (!reported) return true;
  // An "ok" clears the report whatever tokens are in flight, and leaves their count alone.
  if (*reported == "ok") {
    state.reset();
    at.reset();
    accountTag.clear();
    return true;
  }
  std::optional<app::BrennixAIStatusState> next;
  if (*reported == "limit_reached") next = app::BrennixAIStatusState::limitReached;
  else if (*reported == "unavailable") next = app::BrennixAIStatusState::unavailable;
  else if (*reported == "no_credential") next = app::BrennixAIStatusState::noCredential;
  // An unknown word keeps the earlier report in force.
  if (!next) return true;
  // A credential on its way may still answer what the agent misses.
  if (*next != app::BrennixAIStatusState::limitReached && tokensInFlight > 0) return true;
  state = next;
  at = now;
  accountTag = tag;
  return true;
}

// A limit reported at 23:59 UTC is gone one minute later, while one reported at 00:01 holds for
// almost the whole day. The other states do not lapse with time; they stay until a new report, an
// accepted credential or a lost connection changes them.
std::optional<app::BrennixAIStatusState> BrennixAIStatus::effectiveState(platform::WallClock::time_point now,
                                                                          const protocol::Bytes& tag) const {
  if (!state || accountTag != tag) return std::nullopt;
  if (*state != app::BrennixAIStatusState::limitReached || !at) return state;
  const auto day = [](platform::WallClock::time_point t) {
    return std::chrono::floor<std::chrono::days>(t.time_since_epoch()).count();
  };
  if (day(now) == day(*at)) return state;
  return std::nullopt;
}

// Takes one token off the count, never below zero, since an acceptance may come for a token that
// was not counted. A reached limit stays, because a new credential does not lift it.
void BrennixAIStatus::noteCredentialAccepted() {
  if (tokensInFlight > 0) --tokensInFlight;
  if (state == app::BrennixAIStatusState::unavailable || state == app::BrennixAIStatusState::noCredential) {
    state.reset();
    at.reset();
    accountTag.clear();
  }
}

// `fd` is the connection as the writers see it (-1 once ended); `socket` is
// the descriptor itself, which only the reader closes.
struct AgentCredentialChannel::Connection {
  // Guards `fd` and the closing of `socket`.
  std::mutex lock;
  int fd = -1;
  int socket = -1;
  LineBacklog backlog{backlogBounds, agentFloodRule};

  // No more writes; the reader wakes, from its socket or from its wait for
  // the host thread, and closes.
  void end() {
    {
      std::lock_guard guard(lock);
      // Makes a second call harmless. It also keeps shutdown() off a closed descriptor, whose
      // number the process may have reused: the reader sets `fd` to -1 under this lock before it
      // closes.
      if (fd == -1) return;
      fd = -1;
      ::shutdown(socket, SHUT_RDWR);
    }
    backlog.close();
  }
  // Under `lock`, after a write that failed or went out in part: the agent
  // may not see another line after a broken one.
  void endLocked() {
    fd = -1;
    ::shutdown(socket, SHUT_RDWR);
    backlog.close();
  }
  // The answer can be out of date at once, as the reader may end the connection at any moment.
  // send() therefore looks at `fd` again under the lock.
  bool isOpen() {
    std::lock_guard guard(lock);
    return fd != -1;
  }
};

// The object must be owned by a shared_ptr from the start, because start() and connect() call
// shared_from_this().
std::shared_ptr<AgentCredentialChannel> AgentCredentialChannel::make(platform::Executor executor,
                                                                     platform::Timers& timers, std::string socketPath) {
  return std::shared_ptr<AgentCredentialChannel>(
      new AgentCredentialChannel(std::move(executor), timers, std::move(socketPath)));
}

AgentCredentialChannel::AgentCredentialChannel(platform::Executor executor, platform::Timers& timers,
                                               std::string socketPath)
    : executor_(std::move(executor)), timers_(timers), socketPath_(std::move(socketPath)) {}

// The detached reader holds its own reference to the connection, so dropping ours would not stop
// it; end() wakes it.
AgentCredentialChannel::~AgentCredentialChannel() {
  reconnect_.cancel();
  if (connection_) connection_->end();
}

double AgentCredentialChannel::uptime() const {
  return std::chrono::duration<double>(timers_.clock().uptimeNow().time_since_epoch()).count();
}

void AgentCredentialChannel::start() {
  if (reconnect_) return;
  std::weak_ptr<AgentCredentialChannel> weak = shared_from_this();
  // The lambda captures nothing on purpose: it is gone once the call returns, while its parameters
  // live on in the coroutine. The loop locks the weak pointer only for the tick, so a sleeping
  // loop does not keep the channel alive.
  reconnect_ = platform::spawnTask(executor_, [](std::weak_ptr<AgentCredentialChannel> weak,
                                                 platform::Timers& timers) -> boost::asio::awaitable<void> {
    for (;;) {
      if (auto self = weak.lock()) self->tick();
      else co_return;
      if (co_await timers.sleepForUptime(tickInterval) == platform::SleepResult::cancelled) co_return;
    }
  }(weak, timers_));
}

// Runs no callbacks, unlike a loss found by tick().
void AgentCredentialChannel::stop() {
  reconnect_.cancel();
  if (connection_) connection_->end();
  connection_.reset();
}

bool AgentCredentialChannel::isConnected() const { return connection_ && connection_->isOpen(); }

// Gives null when the agent cannot be reached, and the next tick tries again. The thread shares
// ownership of the connection, so the descriptor stays valid for it even after the channel is
// gone.
std::shared_ptr<AgentCredentialChannel::Connection> AgentCredentialChannel::connect() {
  auto fd = connectToAgent(socketPath_);
  if (!fd) return nullptr;
  auto connection = std::make_shared<Connection>();
  connection->fd = *fd;
  connection->socket = *fd;
  std::weak_ptr<AgentCredentialChannel> weak = shared_from_this();
  std::thread([connection, weak, executor = executor_] {
    platform::setCurrentThreadName("tavrin-gateway-channel");
    // Touched only by the reader thread: set in the line callback and read after readLines() has
    // returned, so it needs no lock.
    bool flooded = false;
    readLines(connection->socket, readChunk, maxUnfinishedLine, [&](std::string&& line) {
      const auto pushed = connection->backlog.push(std::move(line));
      if (pushed.outcome == LineBacklog::Outcome::flooding) flooded = true;
      if (pushed.outcome != LineBacklog::Outcome::queued) return false;
      // Posted only when the backlog asks for a consumer. workOff() posts itself again while there
      // may be more, so a post for every line would queue many needless turns.
      if (pushed.startConsumer)
        boost::asio::post(executor, [weak, connection] { workOff(weak, connection); });
      return true;
    });
    {
      // A send in progress holds this lock, so the descriptor is not closed under it, and a later
      // send sees -1. Without the lock a write could go to an unrelated file that got the same
      // number.
      std::lock_guard guard(connection->lock);
      connection->fd = -1;
      ::close(connection->socket);
      connection->socket = -1;
    }
    connection->backlog.close();
    // Posted, not called, because the callbacks belong to the executor and this is the reader
    // thread.
    if (flooded)
      boost::asio::post(executor, [weak] {
        if (auto self = weak.lock(); self && self->onFlood) self->onFlood();
      });
  }).detach();
  return connection;
}

void AgentCredentialChannel::workOff(const std::weak_ptr<AgentCredentialChannel>& weak,
                                     const std::shared_ptr<Connection>& connection) {
  // A share of the backlog per turn: what else waits for the host thread
  // (a phone's ping among it) gets its turn between shares.
  for (std::size_t i = 0; i < linesPerTurn; ++i) {
    // With 150 lines waiting, the turns handle 64, 64 and 22, and the third ends here on the empty
    // backlog.
    auto line = connection->backlog.pop();
    if (!line) return;
    auto self = weak.lock();
    // With the channel gone the lines are still taken out, but nobody handles them.
    if (!self) continue;
    self->handleLine(*line);
  }
  auto self = weak.lock();
  if (!self) {
    // There is no channel left to give an executor for another turn, so the rest is emptied now.
    while (connection->backlog.pop()) {
    }
    return;
  }
  boost::asio::post(self->executor_, [weak, connection] { workOff(weak, connection); });
}

void AgentCredentialChannel::tick() {
  if (connection_ && connection_->isOpen()) return;
  // Set but no longer open: the reader or a failed send ended it since the last tick.
  // dropConnection() and stop() clear the pointer, so what they ended is not reported again here.
  // The pointer is cleared before the callbacks run, so they see isConnected() as false.
  if (connection_) {
    connection_.reset();
    connectionLost();
  }
  auto connection = connect();
  if (!connection) return;
  connection_ = std::move(connection);
  log().info("connected to Brennix for gateway authorization");
  // On failure the connection is dropped without connectionLost(), as the listeners have not been
  // told of it yet.
  if (!send({{"v", 1}, {"type", "agent.permissions"}})) {
    dropConnection();
    return;
  }
  for (auto it = workAuthorization_.begin(); it != workAuthorization_.end();) {
    send({{"v", 1}, {"type", "agent.device_authorization"}, {"device", it->first}, {"authorized", it->second}});
    // A refusal is repeated on every connection; a grant is said once.
    it = it->second ? workAuthorization_.erase(it) : std::next(it);
  }
  // The request above starts the wait, so an agent that says nothing turns unresponsive 30 seconds
  // after the connect.
  answers_ = {true, false, uptime()};
  if (onSignals) onSignals();
}

bool AgentCredentialChannel::send(const nlohmann::json& object) {
  std::string line;
  // dump() throws on a string that is not valid UTF-8. Nothing has been written then, and this
  // method leaves the connection as it is.
  try {
    line = object.dump();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  // dump() without indentation escapes line breaks inside strings, so this is the only one and an
  // object is exactly one line.
  line.push_back('\n');
  if (!connection_) return false;
  // Held across the write so that the reader cannot close the descriptor meanwhile; the zero
  // sendLimit keeps that short.
  std::lock_guard guard(connection_->lock);
  if (connection_->fd == -1) return false;
  if (sendWithin(connection_->fd, line, sendLimit)) return true;
  // Part of the line may have gone: whatever the caller does next, this
  // connection carries nothing more, and the next tick runs its loss.
  connection_->endLocked();
  return false;
}

// Clears the pointer, so the next tick will not see a loss; callers run the callbacks themselves.
void AgentCredentialChannel::dropConnection() {
  if (connection_) connection_->end();
  connection_.reset();
}

// State is cleared first, so callbacks that read it see no connection and no report. The tokens in
// flight go back to zero with it.
void AgentCredentialChannel::connectionLost() {
  answers_ = {};
  aiStatus_ = {};
  if (onDisconnected) onDisconnected();
  if (onSignals) onSignals();
}

void AgentCredentialChannel::queryPermissions() {
  if (!isConnected()) return;
  if (send({{"v", 1}, {"type", "agent.permissions"}})) {
    // An earlier wait is kept, so repeated questions do not put off the verdict: asked at 100 and
    // again at 120, a silent agent is still unresponsive at 130.
    if (answers_.connected && !answers_.waitingSince) answers_.waitingSince = uptime();
    return;
  }
  dropConnection();
  connectionLost();
}

void AgentCredentialChannel::sendDeviceAuthorization(const std::string& device, bool authorized) {
  // Stored before anything is sent, so the decision survives a missing or failing connection. A
  // later decision for the same device replaces the earlier one; a grant that was sent thus also
  // ends the repeating of an old refusal.
  workAuthorization_[device] = authorized;
  if (!isConnected()) return;
  if (!send({{"v", 1}, {"type", "agent.device_authorization"}, {"device", device}, {"authorized", authorized}})) {
    dropConnection();
    connectionLost();
    return;
  }
  if (authorized) workAuthorization_.erase(device);
}

// Unlike an authorization nothing is stored: without a connection the report is dropped.
void AgentCredentialChannel::sendManualInput(const std::string& taskID, std::int64_t generation) {
  if (!isConnected()) return;
  if (!send({{"v", 1}, {"type", "agent.manual_input"}, {"task_id", taskID}, {"generation", generation}})) {
    dropConnection();
    if (onDisconnected) onDisconnected();
  }
}

// While the count is above zero, apply() ignores "unavailable" and "no_credential".
void AgentCredentialChannel::noteTokenSent() {
  if (isConnected()) ++aiStatus_.tokensInFlight;
}

void AgentCredentialChannel::handleLine(const std::string& line) {
  // Both are taken before anything changes, so that noteSignals() can compare at the end.
  const auto statusBefore = answerStatus();
  const auto aiBefore = aiStatus_;
  if (answers_.connected) {
    answers_.answered = true;
    answers_.waitingSince.reset();
  }
  // Only these types do anything beyond counting as an answer.
  const auto scanned = scanAgentLineType(line);
  const bool mayAct = scanned.kind == AgentLineType::Kind::undecided ||
                      (scanned.kind == AgentLineType::Kind::text && actsOnType(scanned.value));
  if (!mayAct) {
    noteSignals(statusBefore, aiBefore);
    return;
  }
  // With exceptions off, broken JSON gives a discarded value, which is no object.
  auto object = nlohmann::json::parse(line, nullptr, false);
  if (object.is_object()) {
    const auto type = text(object, "type");
    if (type == "agent.permissions") {
      if (onPermissions) onPermissions(AgentPermissionReport::parse(object));
    } else if (type == "agent.activity") {
      // Hands on the raw line, not the parsed object.
      if (onActivity) onActivity(line);
    } else if (type == "gateway.credential.needed") {
      if (onNeeded) onNeeded(text(object, "reason").value_or("missing"));
    } else if (type == "gateway.credential.ok") {
      // An "ok" without an expiry leaves the count and the report alone.
      if (object.contains("expires_at")) aiStatus_.noteCredentialAccepted();
    } else {
      // Objects whose type the scan could not decide end up here too, so apply() checks the type
      // again.
      aiStatus_.apply(object, timers_.clock().wallNow(), accountTag ? accountTag() : protocol::Bytes{});
    }
  }
  noteSignals(statusBefore, aiBefore);
}

// The count of tokens in flight is part of the comparison, so a change of it alone also signals.
void AgentCredentialChannel::noteSignals(app::AgentAnswerStatus before, const BrennixAIStatus& aiBefore) {
  if ((answerStatus() != before || !(aiStatus_ == aiBefore)) && onSignals) onSignals();
}

}  // namespace agent
