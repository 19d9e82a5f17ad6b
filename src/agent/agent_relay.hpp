#pragma once
// The host's end of one phone's path to the agent: one connection to the
// agent socket for that phone. What the phone sends is checked and
// annotated before it reaches the agent; the agent's lines go back to the
// phone, in order, through an outbox, with an application icon the first
// time a task acts in an application, and small error objects when
// something goes wrong.
//
// `forward` and `close` come from the host thread, which never waits on
// the agent: lines to the agent are written in order by a thread of the
// relay's own, the agent's lines read on another; deliveries run on the
// executor, one at a time.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "agent/agent_line_backlog.hpp"
#include "platform/executor.hpp"
#include "protocol/bytes.hpp"
#include "protocol/payloads/agent.hpp"

namespace agent {

class AgentRelay : public std::enable_shared_from_this<AgentRelay> {
 public:
  // The PNG icon of an application, none when it is unknown.
  using AppIcon = std::function<std::optional<protocol::Bytes>(const std::string& bundleID)>;
  // Carries one outbox element to the phone; the next waits for it.
  using Deliver = std::function<boost::asio::awaitable<void>(protocol::Bytes)>;

  static constexpr std::size_t readChunk = 65536;
  // Nothing longer fits one agent message to the phone, so the agent may not
  // make the host hold more of an unfinished line either.
  static constexpr std::size_t maxLine = protocol::AgentMessagePayload::maxJSONBytes;
  static constexpr auto sendLimit = std::chrono::seconds(5);
  // Lines for the agent waiting to be written; beyond either bound a line is
  // refused at once as undeliverable.
  static constexpr std::size_t maxWaitingWrites = 64;
  static constexpr std::size_t maxWaitingWriteBytes = 2 * maxLine;
  static constexpr LineBacklog::Bounds outboxBounds{64, 2 * maxLine};

  static std::shared_ptr<AgentRelay> make(platform::Executor executor, std::string deviceID, std::string socketPath,
                                          AppIcon appIcon, Deliver deliver);
  ~AgentRelay();
  AgentRelay(const AgentRelay&) = delete;
  AgentRelay& operator=(const AgentRelay&) = delete;

  // One phone message: annotated to the agent, or answered with an error.
  void forward(protocol::ByteView json);
  // For good: no more connections; what is queued is still delivered.
  void close();
  void sendError(std::string_view code, std::string_view message, const std::optional<std::string>& taskID);

  static bool isAllowedBundleID(std::string_view lowered);

  // On the executor: the agent kept the outbox full while the phone took
  // its lines for the flood rule's time; the connection is ended already.
  // Set before the first `forward`.
  std::function<void()> onFlood;

 private:
  struct Link;
  AgentRelay(platform::Executor executor, std::string deviceID, std::string socketPath, AppIcon appIcon,
             Deliver deliver);
  bool write(const std::string& line);
  void queueWrite(std::string line, std::optional<std::string> taskID);
  // Under `lock_`.
  std::shared_ptr<Link> connectLocked();
  void readLoop(std::shared_ptr<Link> link);
  std::optional<std::string> noteAppIcon(const std::string& line);
  void enqueue(std::string bytes);
  void startDelivery();

  platform::Executor executor_;
  const std::string deviceID_;
  const std::string socketPath_;
  std::mutex lock_;
  std::shared_ptr<Link> link_;
  bool closedByOwner_ = false;
  AppIcon appIcon_;
  Deliver deliver_;
  std::set<std::string> iconsSent_;  // reader threads only

  // Bound for the phone. The reader waits while it is full, so a phone
  // that does not read holds up the agent's writes, not the host's memory.
  std::shared_ptr<LineBacklog> outbox_ = std::make_shared<LineBacklog>(outboxBounds, agentFloodRule);

  struct Write {
    std::string line;
    std::optional<std::string> taskID;
  };
  std::mutex writeLock_;
  std::deque<Write> writes_;
  std::size_t writeBytes_ = 0;
  bool writing_ = false;
};

}  // namespace agent
