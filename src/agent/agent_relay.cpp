#include "agent/agent_relay.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/agent_line_reader.hpp"
#include "agent/agent_line_type.hpp"
#include "agent/agent_socket.hpp"
#include "platform/log.hpp"
#include "protocol/payloads/base64url.hpp"

namespace agent {

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix", "AgentRelay");
  return logger;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Whether a line is one JSON object, checked without building it.
bool isObjectLine(std::string_view line) {
  std::string_view rest = line;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  const auto first = rest.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && rest[first] == '{' && nlohmann::json::accept(line);
}

}  // namespace

// One connection. `socket` closes with the last holder, the reader or a
// write under way, so its number is never reused while either still uses it.
struct AgentRelay::Link {
  int socket = -1;
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    if (socket >= 0) ::close(socket);
  }
};

std::shared_ptr<AgentRelay> AgentRelay::make(platform::Executor executor, std::string deviceID,
                                             std::string socketPath, AppIcon appIcon, Deliver deliver) {
  return std::shared_ptr<AgentRelay>(new AgentRelay(std::move(executor), std::move(deviceID), std::move(socketPath),
                                                    std::move(appIcon), std::move(deliver)));
}

AgentRelay::AgentRelay(platform::Executor executor, std::string deviceID, std::string socketPath, AppIcon appIcon,
                       Deliver deliver)
    : executor_(std::move(executor)),
      deviceID_(std::move(deviceID)),
      socketPath_(std::move(socketPath)),
      appIcon_(std::move(appIcon)),
      deliver_(std::move(deliver)) {}

AgentRelay::~AgentRelay() {
  {
    std::lock_guard guard(lock_);
    closedByOwner_ = true;
    if (link_) ::shutdown(link_->socket, SHUT_RDWR);
    link_.reset();
  }
  outbox_->close();
}

void AgentRelay::forward(protocol::ByteView json) {
  auto object = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    sendError("bad_message", "Agent message must be a JSON object.", std::nullopt);
    return;
  }
  const auto taskID = text(object, "task_id");
  const auto type = text(object, "type");
  if (type && (type->starts_with("gateway.") || type->starts_with("agent."))) {
    sendError("forbidden", "Not allowed from the phone.", taskID);
    return;
  }
  object["device_id"] = deviceID_;
  if (type == "task.create") {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    object["relay_received_ms"] = static_cast<std::int64_t>(now.count());
  }
  std::string line;
  try {
    line = object.dump();
  } catch (const nlohmann::json::exception&) {
    sendError("bad_message", "Agent message could not be encoded.", taskID);
    return;
  }
  line.push_back('\n');
  queueWrite(std::move(line), taskID);
}

void AgentRelay::queueWrite(std::string line, std::optional<std::string> taskID) {
  bool start = false;
  bool full = false;
  {
    std::lock_guard guard(writeLock_);
    // An agent that stopped reading holds up its own writer only; what the
    // phone sends meanwhile waits here, up to a bound, and is refused beyond.
    full = !writes_.empty() &&
           (writes_.size() >= maxWaitingWrites || writeBytes_ + line.size() > maxWaitingWriteBytes);
    if (!full) {
      writeBytes_ += line.size();
      writes_.push_back({std::move(line), taskID});
      start = !writing_;
      writing_ = true;
    }
  }
  if (full) {
    sendError("agent_unavailable", "Brennix is not running on this Mac.", taskID);
    return;
  }
  if (!start) return;
  // The writer holds the relay while lines wait; close() cuts a write short.
  // It also counts as work of the relay's executor, to which its refusals
  // go: the executor's owner does not run out of work and go while the
  // writer may still hand it one.
  std::thread([self = shared_from_this(),
               work = boost::asio::prefer(executor_, boost::asio::execution::outstanding_work.tracked)] {
    platform::setCurrentThreadName("tavrin-agent-write");
    for (;;) {
      Write next;
      {
        std::lock_guard guard(self->writeLock_);
        if (self->writes_.empty()) {
          self->writing_ = false;
          return;
        }
        next = std::move(self->writes_.front());
        self->writes_.pop_front();
        self->writeBytes_ -= next.line.size();
      }
      if (!self->write(next.line))
        self->sendError("agent_unavailable", "Brennix is not running on this Mac.", next.taskID);
    }
  }).detach();
}

bool AgentRelay::write(const std::string& line) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Link> link;
    {
      std::lock_guard guard(lock_);
      link = connectLocked();
    }
    // A connect that fails is not tried again.
    if (!link) return false;
    // Outside the lock: close() never waits for a write.
    if (sendWithin(link->socket, line, sendLimit)) return true;
    // The reader wakes and ends; the socket closes with the last holder.
    std::lock_guard guard(lock_);
    ::shutdown(link->socket, SHUT_RDWR);
    if (link_ == link) link_.reset();
  }
  return false;
}

std::shared_ptr<AgentRelay::Link> AgentRelay::connectLocked() {
  if (closedByOwner_) return nullptr;
  if (link_) return link_;
  auto fd = connectToAgent(socketPath_);
  if (!fd) return nullptr;
  auto link = std::make_shared<Link>();
  link->socket = *fd;
  link_ = link;
  std::weak_ptr<AgentRelay> weak = shared_from_this();
  std::thread([weak, link, outbox = outbox_, executor = executor_] {
    platform::setCurrentThreadName("tavrin-agent-relay");
    bool flooded = false;
    // The relay is held only while a line is handled, not while the reader
    // waits for the phone to take what is queued.
    readLines(link->socket, readChunk, maxLine, [&](std::string&& line) {
      if (line.size() > maxLine) return true;  // too long for any agent message
      if (!isObjectLine(line)) return true;
      std::optional<std::string> icon;
      if (auto self = weak.lock()) icon = self->noteAppIcon(line);
      else return false;
      for (auto* next : {&line, icon ? &*icon : nullptr}) {
        if (!next) continue;
        const auto pushed = outbox->push(std::move(*next));
        if (pushed.outcome == LineBacklog::Outcome::flooding) flooded = true;
        if (pushed.outcome != LineBacklog::Outcome::queued) return false;
        if (pushed.startConsumer)
          if (auto self = weak.lock()) self->startDelivery();
      }
      return true;
    });
    bool wasCurrent = false;
    bool byOwner = true;
    if (auto self = weak.lock()) {
      std::lock_guard guard(self->lock_);
      if (self->link_ == link) {
        wasCurrent = true;
        self->link_.reset();
      }
      byOwner = self->closedByOwner_;
    }
    // Ends the socket on the agent's side too, for a reader that stopped.
    ::shutdown(link->socket, SHUT_RDWR);
    if (wasCurrent && !byOwner) {
      log().error("Brennix connection closed unexpectedly");
      if (auto self = weak.lock())
        self->sendError("agent_disconnected",
                        "Tavrin on your Mac stopped before this task ended. Take a quick look on your Mac, then ask "
                        "again if you need to.",
                        std::nullopt);
    }
    if (flooded)
      boost::asio::post(executor, [weak] {
        if (auto self = weak.lock(); self && self->onFlood) self->onFlood();
      });
  }).detach();
  log().info("connected to Brennix for %{public}s…", deviceID_.substr(0, 16));
  return link;
}

bool AgentRelay::isAllowedBundleID(std::string_view lowered) {
  if (lowered.empty() || lowered.size() > 155 || lowered.find("..") != std::string_view::npos) return false;
  for (unsigned char c : lowered)
    if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

std::optional<std::string> AgentRelay::noteAppIcon(const std::string& line) {
  if (!appIcon_) return std::nullopt;
  // Most lines are of other types: the scan spares them the parse.
  const auto type = scanAgentLineType(line);
  if (type.kind == AgentLineType::Kind::absent || (type.kind == AgentLineType::Kind::text && type.value != "task.event"))
    return std::nullopt;
  auto object = nlohmann::json::parse(line, nullptr, false);
  if (!object.is_object() || text(object, "type") != "task.event") return std::nullopt;
  const auto event = text(object, "event");
  if (event != "acting" && event != "inspecting") return std::nullopt;
  auto app = object.find("app");
  if (app == object.end() || !app->is_object()) return std::nullopt;
  const auto bundleID = text(*app, "bundle_id");
  if (!bundleID) return std::nullopt;
  std::string lowered = *bundleID;
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!isAllowedBundleID(lowered) || iconsSent_.contains(lowered)) return std::nullopt;
  // Before the lookup, so a failed one is not repeated.
  iconsSent_.insert(lowered);
  auto png = appIcon_(*bundleID);
  if (!png) return std::nullopt;
  try {
    return nlohmann::json{{"v", 1}, {"type", "app.icon"}, {"bundle_id", lowered}, {"png_b64", protocol::base64Encode(*png)}}
        .dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void AgentRelay::close() {
  std::shared_ptr<Link> link;
  {
    std::lock_guard guard(lock_);
    closedByOwner_ = true;
    link = std::move(link_);
  }
  if (link) ::shutdown(link->socket, SHUT_RDWR);
  outbox_->close();
}

void AgentRelay::sendError(std::string_view code, std::string_view message, const std::optional<std::string>& taskID) {
  nlohmann::json error = {{"v", 1}, {"type", "error"}, {"code", code}, {"message", message}};
  if (taskID) error["task_id"] = *taskID;
  try {
    enqueue(error.dump());
  } catch (const nlohmann::json::exception&) {
    // A task identifier that cannot be written drops the error.
  }
}

void AgentRelay::enqueue(std::string bytes) {
  if (outbox_->add(std::move(bytes)).startConsumer) startDelivery();
}

void AgentRelay::startDelivery() {
  // The delivery holds the relay: what was queued before `close` still
  // reaches the phone.
  platform::spawnTask(executor_, [](std::shared_ptr<AgentRelay> self) -> boost::asio::awaitable<void> {
    for (;;) {
      auto popped = self->outbox_->pop();
      if (!popped) co_return;
      std::string next = std::move(*popped);
      if (!self->deliver_) continue;
      try {
        // Named first: temporaries inside a co_await expression are not safe
        // with every compiler.
        auto delivery = self->deliver_(protocol::Bytes(next.begin(), next.end()));
        co_await std::move(delivery);
      } catch (const std::exception&) {
        // A failed delivery does not hold back the next.
      }
    }
  }(shared_from_this()));
}

}  // namespace agent
