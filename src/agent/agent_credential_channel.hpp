#pragma once
// The host's one control connection to the agent. The host is always the
// client: a loop tries to connect every 2 seconds, so the agent may come and
// go at any time. Over it the host asks for the agent's permission report,
// names the phones that may give it work, reports manual input and asks it
// to stop; the agent answers with its report, its task activity, its AI
// access and its requests for a fresh gateway credential.
//
// Host thread only; each connection's reader thread hands its lines over to
// the host executor through a bounded backlog.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "agent/agent_line_backlog.hpp"
#include "app/mac_task_readiness.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/bytes.hpp"

namespace agent {

struct AgentPermissionReport {
  std::optional<bool> accessibility;
  std::optional<bool> screenRecording;
  std::optional<bool> postEvents;
  bool operator==(const AgentPermissionReport&) const = default;
  // Absent keys and non-Boolean values read as not reported.
  static AgentPermissionReport parse(const nlohmann::json& object);
};

// Whether the agent answers what it was asked.
struct AgentAnswerWatch {
  bool connected = false;
  bool answered = false;
  std::optional<double> waitingSince;  // uptime seconds
  static constexpr double unresponsiveAfter = 30;
  bool operator==(const AgentAnswerWatch&) const = default;
  app::AgentAnswerStatus status(double uptime) const;
};

// What the agent last said about its AI access.
struct BrennixAIStatus {
  std::optional<app::BrennixAIStatusState> state;
  std::optional<platform::WallClock::time_point> at;
  protocol::Bytes accountTag;
  int tokensInFlight = 0;
  bool operator==(const BrennixAIStatus&) const = default;
  // True when the object was a status line, even one whose state word is
  // unknown (that changes nothing).
  bool apply(const nlohmann::json& object, platform::WallClock::time_point now, const protocol::Bytes& tag);
  void noteCredentialAccepted();
  // The report still in force for the account `tag`: another account's
  // report never counts, and a daily limit lapses with the UTC day.
  std::optional<app::BrennixAIStatusState> effectiveState(platform::WallClock::time_point now,
                                                          const protocol::Bytes& tag) const;
};

class AgentCredentialChannel : public std::enable_shared_from_this<AgentCredentialChannel> {
 public:
  static constexpr auto tickInterval = std::chrono::seconds(2);
  static constexpr std::size_t readChunk = 16384;
  static constexpr std::size_t maxUnfinishedLine = 1048576;
  // A line is never waited for: the host thread sends it. A connection
  // whose socket cannot take a line at once belongs to an agent that
  // stopped reading (the few small lines of a healthy one never fill it),
  // and is dropped as a failed send.
  static constexpr auto sendLimit = std::chrono::milliseconds(0);
  // Lines read and not yet handled; past either bound the reader waits, and
  // the agent's writes wait with it.
  static constexpr LineBacklog::Bounds backlogBounds{256, maxUnfinishedLine};
  // Lines handled per turn of the host thread.
  static constexpr std::size_t linesPerTurn = 64;

  static std::shared_ptr<AgentCredentialChannel> make(platform::Executor executor, platform::Timers& timers,
                                                      std::string socketPath);
  ~AgentCredentialChannel();
  AgentCredentialChannel(const AgentCredentialChannel&) = delete;
  AgentCredentialChannel& operator=(const AgentCredentialChannel&) = delete;

  // Starts the reconnect loop once; the first tick runs at once.
  void start();
  // Ends the loop and the connection.
  void stop();
  // One round of the loop: reconnects when there is no open connection.
  void tick();

  // True when the whole line reached the socket.
  bool send(const nlohmann::json& object);
  void queryPermissions();
  void sendDeviceAuthorization(const std::string& device, bool authorized);
  void sendManualInput(const std::string& taskID, std::int64_t generation);
  // The private channel handed the agent a credential.
  void noteTokenSent();

  bool isConnected() const;
  const AgentAnswerWatch& answers() const { return answers_; }
  app::AgentAnswerStatus answerStatus() const { return answers_.status(uptime()); }
  const BrennixAIStatus& aiStatus() const { return aiStatus_; }
  const std::map<std::string, bool>& pendingAuthorizations() const { return workAuthorization_; }

  std::function<void(const std::string&)> onNeeded;
  std::function<void(const AgentPermissionReport&)> onPermissions;
  std::function<void()> onDisconnected;
  std::function<void(const std::string&)> onActivity;
  std::function<void()> onSignals;
  std::function<protocol::Bytes()> accountTag = [] { return protocol::Bytes{}; };
  // The agent kept the backlog full for the flood rule's time; its
  // connection is ended already.
  std::function<void()> onFlood;

  // One complete line from the agent, dispatched by its "type"; a line that
  // is no JSON object only counts as an answer.
  void handleLine(const std::string& line);

 private:
  struct Connection;
  AgentCredentialChannel(platform::Executor executor, platform::Timers& timers, std::string socketPath);
  std::shared_ptr<Connection> connect();
  static void workOff(const std::weak_ptr<AgentCredentialChannel>& weak, const std::shared_ptr<Connection>& connection);
  void noteSignals(app::AgentAnswerStatus before, const BrennixAIStatus& aiBefore);
  void dropConnection();
  void connectionLost();
  double uptime() const;

  platform::Executor executor_;
  platform::Timers& timers_;
  std::string socketPath_;
  std::shared_ptr<Connection> connection_;
  platform::TaskHandle reconnect_;
  AgentAnswerWatch answers_;
  BrennixAIStatus aiStatus_;
  std::map<std::string, bool> workAuthorization_;
};

}  // namespace agent
