// The remote input path and the execution of the input gate's effects, with
// recording desktop doubles on virtual time.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocol/small_payloads.hpp"
#include "session/input_doubles.hpp"
#include "session/remote_input_path.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

namespace {

using namespace std::chrono_literals;
using input::HostInputGate;
using protocol::KeyboardAckPayload;
using protocol::MessageKind;
using protocol::MouseButton;
using protocol::ProtocolMessage;
using protocol::SpecialKey;
using protocol::Uuid;

struct PointerEvent {
  input::PointerEventKind kind;
  MouseButton button;
  double x, y;
  bool operator==(const PointerEvent&) const = default;
};

// Stands in for the desktop pointer on a single 1440 × 900 display and records each mouse event.
class RecordingPointerSink final : public input::PointerEventSink {
 public:
  std::vector<input::DisplayRect> activeDisplayBounds() override { return {{0, 0, 1440, 900}}; }
  std::optional<input::DisplayRect> mainDisplayBounds() override { return input::DisplayRect{0, 0, 1440, 900}; }
  std::optional<protocol::Point> currentLocation() override { return location; }
  void postMouse(input::PointerEventKind kind, MouseButton button, protocol::Point at, int) override {
    events.push_back({kind, button, at.x, at.y});
    // The pointer really moves, so the next relative movement starts where the last one ended and
    // not at the initial 100, 100.
    location = at;
  }
  void postScroll(std::int32_t, std::int32_t) override {}

  // A click ends in exactly one up event, so the tests count clicks with this.
  std::vector<PointerEvent> ups() const {
    std::vector<PointerEvent> out;
    for (const auto& e : events)
      if (e.kind == input::PointerEventKind::up) out.push_back(e);
    return out;
  }

  protocol::Point location{100, 100};
  std::vector<PointerEvent> events;
};

// Serves as both the event sink and the layout source, which is why the fixture passes it to the
// injector twice.
class RecordingKeySink final : public input::KeyEventSink, public input::KeyboardLayoutSource {
 public:
  std::optional<std::uint16_t> defaultKeyCode(SpecialKey key) override {
    // Gives each special key a code of its own, so presses and releases can be told apart.
    return static_cast<std::uint16_t>(100 + static_cast<int>(key));
  }
  void postKey(std::uint16_t code, bool down, input::ModifierKeys, bool) override { keys.emplace_back(code, down); }
  // Chunks are joined in the order they arrive, so text shows what was typed, including anything
  // typed twice.
  void postUnicode(std::string_view chunk) override { text += chunk; }
  std::optional<std::string> currentSourceID() override { return std::nullopt; }
  // There is no layout map here, and typed text arrives through postUnicode, where the tests look
  // for it.
  std::optional<input::KeyboardLayoutMap> buildCurrentMap() override { return std::nullopt; }

  std::vector<std::pair<std::uint16_t, bool>> keys;
  std::string text;
};

using input_doubles::IdleScheduler;
using input_doubles::NoApplications;
using input_doubles::NoSystemActions;

// Answers reads within the call and raises the count on each write, whether the phone's text or
// the test itself causes it; the monitor has to tell the two apart.
class MemoryClipboard final : public input::ClipboardBackend {
 public:
  std::int64_t changeCount() override { return count; }
  void readText(std::function<void(std::optional<std::string>)> done) override { done(text); }
  void writeText(std::string value) override {
    text = std::move(value);
    ++count;
  }
  std::int64_t count = 0;
  std::string text;
};

class OneDisplay final : public session::DisplayLayoutSource {
 public:
  std::optional<input::DisplayLayout> displayLayout() override {
    input::DisplayLayout layout;
    layout.mainDisplay = 1;
    layout.bounds[1] = {0, 0, 1440, 900};
    layout.bounds[2] = {1440, 0, 0, 0};  // empty: never a target
    return layout;
  }
};

struct Sent {
  Uuid device;
  ProtocolMessage message;
};

// A phone's line: records each message when its send finishes, after an
// optional delay on the virtual uptime clock.
class RecordingLine final : public session::PhoneLine {
 public:
  RecordingLine(Uuid device, std::vector<Sent>& log, platform::Timers& timers)
      : device_(device), log_(log), timers_(timers) {}
  boost::asio::awaitable<void> send(ProtocolMessage message) override {
    // Each send uses up one delay from the front; with none left it finishes at once.
    if (!delays.empty()) {
      const auto delay = delays.front();
      delays.erase(delays.begin());
      auto sleep = timers_.sleepForUptime(delay);
      const auto slept = co_await std::move(sleep);
      (void)slept;
    }
    // Recorded only after the sleep, so a message missing from the log is still under way.
    log_.push_back({device_, std::move(message)});
  }
  // While set, a message with nothing before it on its way is taken at once
  // and its write finishes when the test completes its receipt.
  std::optional<std::shared_ptr<protocol::SendReceipt>> handOver(ProtocolMessage& message) override {
    // The three results differ: nullopt means the message was not taken and has to go through
    // send(), a null receipt means it was taken but could not be sealed, and a real receipt stays
    // open until the test completes it.
    if (!handsOver) return std::nullopt;
    // Recorded before the sealing check, so a message that could not be sealed counts in the log
    // too.
    log_.push_back({device_, message});
    if (sealFails) return std::shared_ptr<protocol::SendReceipt>();
    return receipts.emplace_back(std::make_shared<protocol::SendReceipt>());
  }
  std::vector<std::chrono::nanoseconds> delays;
  bool handsOver = false;
  bool sealFails = false;
  std::vector<std::shared_ptr<protocol::SendReceipt>> receipts;

 private:
  Uuid device_;
  std::vector<Sent>& log_;
  platform::Timers& timers_;
};

// Holds the state a test changes to steer the path and records what the path asks of it. The lines
// share the log in sent, so it shows the order of messages over all phones.
class FakeHost final : public session::InputPathHost {
 public:
  explicit FakeHost(platform::Timers& timers) : timers_(timers) {}
  // Phones have access unless listed in refused, while trust is the reverse: nobody has it until
  // added to trusted.
  bool accessAllowed(const Uuid& device) const override { return !refused.contains(device); }
  std::shared_ptr<session::PhoneLine> controlLine(const Uuid& device) override {
    auto found = lines.find(device);
    return found == lines.end() ? nullptr : found->second;
  }
  std::optional<Uuid> controlConnection(const Uuid& device) const override {
    auto found = connections.find(device);
    if (found == connections.end()) return std::nullopt;
    return found->second;
  }
  bool screenLockedNotified() const override { return lockedNotified; }
  bool isTrusted(const Uuid& device) const override { return trusted.contains(device); }
  void logInputDelay(const std::string& summary, const Uuid& connection) override {
    delayLines.emplace_back(connection, summary);
  }
  void publishRunningApplications() override { ++publishes; }
  void forwardAgentMessage(const protocol::Bytes& json, const Uuid& device, const Uuid&) override {
    agentMessages.emplace_back(device, std::string(json.begin(), json.end()));
  }

  // Sets the line and the connection together and replaces earlier ones. The two maps are separate
  // so that a test can take away the connection and leave the line.
  std::shared_ptr<RecordingLine> route(const Uuid& device, const Uuid& connection) {
    auto line = std::make_shared<RecordingLine>(device, sent, timers_);
    lines[device] = line;
    connections[device] = connection;
    return line;
  }

  std::set<Uuid> refused;
  std::set<Uuid> trusted;
  bool lockedNotified = false;
  std::map<Uuid, std::shared_ptr<RecordingLine>> lines;
  std::map<Uuid, Uuid> connections;
  std::vector<Sent> sent;
  std::vector<std::pair<Uuid, std::string>> delayLines;
  std::vector<std::pair<Uuid, std::string>> agentMessages;
  int publishes = 0;

 private:
  platform::Timers& timers_;
};

class FakeActivity final : public session::AgentActivitySource {
 public:
  agent::MacTaskAuthority macTaskAuthority() const override { return authority; }
  std::map<Uuid, agent::AgentActivity> activities() const override { return {}; }
  void notePhoneInput(const Uuid& device) override { noted.push_back(device); }
  agent::MacTaskAuthority authority;
  std::vector<Uuid> noted;
};

// sent is the phone's time stamp in nanoseconds, by which lateness is judged; nullopt leaves the
// message without one.
ProtocolMessage relativeMove(float dx, float dy, std::optional<std::uint64_t> sent) {
  return ProtocolMessage::mouseMoveRelative({dx, dy, sent});
}
ProtocolMessage clickCurrent(std::optional<std::uint64_t> sent) {
  return ProtocolMessage::mouseClickCurrent({MouseButton::left, 1, sent});
}
ProtocolMessage keyboardItem(const Uuid& stream, std::uint64_t sequence, std::string text) {
  return ProtocolMessage::keyboardInput({stream, sequence, protocol::KeyboardInputPayload::Text{std::move(text)}});
}

// Wires a real input path to doubles on virtual time. path comes after the collaborators it refers
// to, so it is destroyed before them.
struct InputPathTest : ::testing::Test {
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
  RecordingPointerSink pointerSink;
  RecordingKeySink keySink;
  IdleScheduler scheduler;
  NoSystemActions system;
  NoApplications applications;
  OneDisplay displays;
  MemoryClipboard clipboardBackend;
  input::ClipboardMonitor clipboard{clipboardBackend, scheduler, [] { return true; }};
  input::PointerInjector pointer{pointerSink, [this] { return uptime(); }};
  input::KeyboardInjector keyboard{keySink, keySink};
  // The idle scheduler never fires, so a held key produces no repeats in these tests.
  input::KeyRepeater repeater{scheduler, [this](SpecialKey key, protocol::KeyModifiers m) {
                                keyboard.postRepeat(key, m);
                              }};
  input::InputLedger ledger;
  std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>();
  bool probeLocked = false;
  int probes = 0;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(timers);
  std::unique_ptr<session::RemoteInputPath> path;
  support::CapturingLogSink logs;

  Uuid phone = Uuid::random();
  Uuid connection = Uuid::random();

  InputPathTest() {
    timers.advance(10s);  // clear of the lock probe's initial instant
    session::InputDependencies deps{io.get_executor(),
                                    timers,
                                    session::DesktopInput{pointer, keyboard, repeater, system, applications, displays, &clipboard},
                                    activity,
                                    [this] {
                                      // Counting the calls lets a test tell a fresh probe from a
                                      // remembered answer.
                                      ++probes;
                                      return probeLocked;
                                    },
                                    &ledger};
    path = std::make_unique<session::RemoteInputPath>(std::move(deps));
    // The path reaches phones through the attached host. The route gives the phone its line and
    // connection; without one its messages would be dropped.
    path->attach(host);
    host->route(phone, connection);
  }

  std::uint64_t uptime() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.uptimeNow().time_since_epoch()).count());
  }
  // The tests stamp phone input with this clock, while the deadlines of manual input reports are
  // set with uptime(). Keep the two apart: they are separate clocks.
  std::uint64_t monotonic() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.continuousNow().time_since_epoch()).count());
  }
  // Takes the whole way through the gate, as a message from a phone does. An event on another
  // connection of the same phone passes its own id in on.
  void handle(const ProtocolMessage& message, std::optional<Uuid> on = std::nullopt) {
    path->handleSessionMessage(message, phone, on.value_or(connection));
    timers.runUntilIdle();
  }
  // Skips the gate and hands effects straight to the part that carries them out, so a test can
  // choose effects that would be hard to provoke by input.
  void execute(HostInputGate::Effects effects) {
    path->effects().execute(effects, true);
    timers.runUntilIdle();
  }
  std::vector<MessageKind> sentKinds() const {
    std::vector<MessageKind> kinds;
    for (const auto& s : host->sent) kinds.push_back(s.message.kind);
    return kinds;
  }
  // The phone heard "agent acting", then "allowed", then the stale-display
  // refusal, in that order.
  void expectActingAllowedThenRefused() const {
    // The size has to be checked before the entries are read. A failed ASSERT leaves only this
    // helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(sentKinds(), (std::vector{MessageKind::inputAuthority, MessageKind::inputAuthority,
                                        MessageKind::inputRefused}));
    EXPECT_EQ(host->sent[0].message.payloadAs<protocol::InputAuthorityPayload>()->state,
              input::AuthorityState::agentActing);
    EXPECT_EQ(host->sent[1].message.payloadAs<protocol::InputAuthorityPayload>()->state,
              input::AuthorityState::allowed);
    EXPECT_EQ(host->sent[2].message.payloadAs<protocol::InputRefusedPayload>()->reason,
              input::RefusalReason::staleDisplay);
  }
  std::vector<KeyboardAckPayload> acks() const {
    std::vector<KeyboardAckPayload> out;
    for (const auto& s : host->sent)
      if (auto* a = s.message.payloadAs<KeyboardAckPayload>()) out.push_back(*a);
    return out;
  }
  std::vector<std::string> inputLog() const { return logs.messages("Input"); }
  std::size_t countLog(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& m : inputLog())
      if (std::string_view(m).starts_with(prefix)) ++n;
    return n;
  }
};

// --- Effects ---------------------------------------------------------------

TEST_F(InputPathTest, RefusalsLogTheFirstAndEveryFiftieth) {
  // Of the 50 refusals, only numbers 1 and 50 are logged, though each one is counted.
  for (int i = 0; i < 50; ++i) execute({HostInputGate::Refused{phone, input::RefusalReason::agentActing}});
  const auto lines = inputLog();
  ASSERT_EQ(countLog("Manual input refused"), 2u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Manual input refused (agentActing, 1 so far)"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Manual input refused (agentActing, 50 so far)"), lines.end());
  EXPECT_EQ(path->refusedInput(), 50);
  // A Refused effect is only counted and logged; it takes a NotifyRefused effect to tell the
  // phone.
  EXPECT_TRUE(host->sent.empty());
}

TEST_F(InputPathTest, PresenceAnswersReachThePhoneInOrderEvenWhenASendIsSlow) {
  // Only the first send is slow. If the later two did not queue behind it, they would be in the
  // log before the 300 ms are over.
  host->lines[phone]->delays = {300ms};
  execute({HostInputGate::Publish{phone, input::AuthorityState::agentActing},
           HostInputGate::Publish{phone, input::AuthorityState::allowed},
           HostInputGate::NotifyRefused{phone, input::RefusalReason::staleDisplay}});
  EXPECT_TRUE(host->sent.empty());  // the first send is still under way
  timers.advance(300ms);
  ASSERT_NO_FATAL_FAILURE(expectActingAllowedThenRefused());
  EXPECT_EQ(countLog("Input authority agentActing"), 1u);
}

TEST_F(InputPathTest, AnswersHandedOverInTheCallerStillWaitForTheWriteBeforeThem) {
  auto& line = *host->lines[phone];
  line.handsOver = true;
  auto authority = [&](input::AuthorityState state) {
    return HostInputGate::Effects{HostInputGate::Publish{phone, state}};
  };
  // Called without execute(), so no handler has run yet, and the message in the log must have been
  // taken inside this call.
  path->effects().execute(authority(input::AuthorityState::agentActing), true);
  // Taken within the call, without a task.
  ASSERT_EQ(host->sent.size(), 1u);
  ASSERT_EQ(line.receipts.size(), 1u);
  // The first receipt is still open, so both messages have to queue even though the line would
  // take them at once.
  execute({HostInputGate::Publish{phone, input::AuthorityState::allowed},
           HostInputGate::NotifyRefused{phone, input::RefusalReason::staleDisplay}});
  EXPECT_EQ(host->sent.size(), 1u);  // the first write has not finished
  line.receipts[0]->complete();
  timers.runUntilIdle();
  ASSERT_NO_FATAL_FAILURE(expectActingAllowedThenRefused());

  // Idle again: the next one is taken at once; a failed write does not hold
  // up the one after it, a message that could not be sealed nothing at all.
  path->effects().execute(authority(input::AuthorityState::screenLocked), true);
  ASSERT_EQ(host->sent.size(), 4u);
  // receipts[1] belongs to this fourth message: the two queued ones went out through send(), which
  // makes no receipt.
  line.receipts[1]->complete(protocol::SendError{});
  timers.runUntilIdle();
  // A null receipt leaves nothing to wait for, so the message after it is also taken in its own
  // call. That brings the log from 4 to 6.
  line.sealFails = true;
  path->effects().execute(authority(input::AuthorityState::allowed), true);
  path->effects().execute(authority(input::AuthorityState::resuming), true);
  EXPECT_EQ(host->sent.size(), 6u);
  EXPECT_EQ(host->sent[5].message.payloadAs<protocol::InputAuthorityPayload>()->state,
            input::AuthorityState::resuming);
}

TEST_F(InputPathTest, SendsToAPhoneWithoutAccessOrRouteAreDropped) {
  // Two different reasons for dropping: phone has a line but no access, routeless has access but
  // no line.
  const Uuid routeless = Uuid::random();
  host->refused.insert(phone);
  execute({HostInputGate::NotifyRefused{phone, input::RefusalReason::agentActing},
           HostInputGate::NotifyRefused{routeless, input::RefusalReason::agentActing}});
  EXPECT_TRUE(host->sent.empty());
}

TEST_F(InputPathTest, AnApplyForAPhoneThatLostAccessInjectsNothing) {
  host->refused.insert(phone);
  execute({HostInputGate::Apply{phone, clickCurrent(std::nullopt), std::nullopt}});
  EXPECT_TRUE(pointerSink.events.empty());
  // Counted like other refusals but not logged, as the empty log below shows.
  EXPECT_EQ(path->refusedInput(), 1);
  EXPECT_FALSE(path->effects().lastRemoteInputApplied());
  EXPECT_TRUE(inputLog().empty());
}

TEST_F(InputPathTest, KeyboardItemsAreAnsweredAppliedOrRefusedAndTheAnswerIsStored) {
  const Uuid stream = Uuid::random();
  handle(keyboardItem(stream, 1, "a"));
  // Item 2 is decided while the screen is locked. After the unlock the same sequence number gets
  // the stored refusal again and "b" is not typed, so one number never has two different answers.
  host->lockedNotified = true;  // the gate refuses item 2
  handle(keyboardItem(stream, 2, "b"));
  host->lockedNotified = false;
  handle(keyboardItem(stream, 2, "b"));  // repeated: answered from the ledger

  const auto answers = acks();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (KeyboardAckPayload{stream, 1, KeyboardAckPayload::Applied{}}));
  EXPECT_EQ(answers[1],
            (KeyboardAckPayload{stream, 2, KeyboardAckPayload::Refused{input::RefusalReason::screenLocked}}));
  EXPECT_EQ(answers[2], answers[1]);
  EXPECT_EQ(keySink.text, "a");
}

TEST_F(InputPathTest, ReleasingAButtonTheInjectorDoesNotHoldPostsNothingButCountsIt) {
  // Nothing was pressed, so no up event may reach the desktop. The log line counts the controls
  // named in the effect, not the events posted.
  execute({HostInputGate::Release{phone, {MouseButton::left}, {}}});
  EXPECT_TRUE(pointerSink.events.empty());
  EXPECT_EQ(countLog("Released 1 held control(s)"), 1u);
}

TEST_F(InputPathTest, OnlyTheLatestManualInputScheduleReportsAndOnlyOnce) {
  std::vector<std::pair<std::string, std::int64_t>> reports;
  path->effects().onManualInput = [&](const std::string& task, std::int64_t generation) {
    reports.emplace_back(task, generation);
  };
  // The first report is due in 250 ms, and the second replaces it with one due in 350 ms.
  const auto t = uptime() + 250'000'000;
  const auto t2 = t + 100'000'000;
  path->gate().pendingReport = HostInputGate::PendingReport{"task-1", 1, t};
  execute({HostInputGate::ScheduleManualInputReport{t}});
  path->gate().pendingReport = HostInputGate::PendingReport{"task-1", 2, t2};
  execute({HostInputGate::ScheduleManualInputReport{t2}});
  // The first timer fires here and finds a pending report with a later due time, so it stays
  // silent. The second, 100 ms on, matches and reports generation 2.
  timers.advance(250ms);
  EXPECT_TRUE(reports.empty());
  timers.advance(100ms);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (std::pair<std::string, std::int64_t>{"task-1", 2}));
  EXPECT_FALSE(path->gate().pendingReport);

  // A report flushed before its timer is not sent again.
  const auto t3 = uptime() + 250'000'000;
  path->gate().pendingReport = HostInputGate::PendingReport{"task-1", 3, t3};
  execute({HostInputGate::ScheduleManualInputReport{t3}});
  // Clearing the pending report stands for a flush: the timer still fires, but finds nothing to
  // send.
  path->gate().pendingReport.reset();
  timers.advance(1s);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(InputPathTest, TheScreenLockProbeIsReadAtMostEveryHalfSecond) {
  EXPECT_FALSE(path->effects().inputGateFacts().screenLocked);
  EXPECT_EQ(probes, 1);
  probeLocked = true;  // the notification has not arrived yet
  // The answer read at 0 ms is still used at 400 ms and is read afresh at 600 ms, past the half
  // second. A lock that comes without a notification can thus go unseen for up to that long.
  timers.advance(400ms);
  EXPECT_FALSE(path->effects().inputGateFacts().screenLocked);
  EXPECT_EQ(probes, 1);
  timers.advance(200ms);
  EXPECT_TRUE(path->effects().inputGateFacts().screenLocked);
  EXPECT_EQ(probes, 2);
  probeLocked = false;
  host->lockedNotified = true;
  EXPECT_TRUE(path->effects().inputGateFacts().screenLocked);
}

TEST_F(InputPathTest, EndWorkCancelsOnlyTheTaskThePhoneOwns) {
  // The task belongs to someone else, so ending work for phone must leave it running. The running
  // task's id is given whoever owns it.
  activity->authority.task = agent::MacTaskAuthority::Task{"t-42", Uuid::random()};
  path->effects().endWork(phone);
  EXPECT_TRUE(host->agentMessages.empty());
  EXPECT_EQ(path->effects().runningTaskID(), "t-42");

  activity->authority.task->owner = phone;
  EXPECT_EQ(path->effects().taskOwner(), phone);
  path->effects().endWork(phone);
  ASSERT_EQ(host->agentMessages.size(), 1u);
  // Compared as parsed JSON, so the order of the keys in the text doesn't matter.
  EXPECT_EQ(nlohmann::json::parse(host->agentMessages[0].second),
            (nlohmann::json{{"type", "task.cancel"}, {"task_id", "t-42"}}));

  // Only the connection is taken away; the line is still there. Without a connection id the cancel
  // message is not forwarded.
  host->connections.erase(phone);  // no route: nothing
  path->effects().endWork(phone);
  EXPECT_EQ(host->agentMessages.size(), 1u);
}

// --- The input path --------------------------------------------------------

TEST_F(InputPathTest, StaleClicksAreRefusedSilentlyAndOthersAdmitted) {
  const auto base = monotonic();
  // Lateness is measured against the quickest delivery seen, not against zero, so this 10 ms
  // becomes the baseline.
  handle(clickCurrent(base - 10'000'000));  // 10 ms: the fastest so far
  ASSERT_EQ(pointerSink.ups().size(), 1u);

  // Took 2510 ms, which is 2500 ms over the baseline: refused and logged, but the phone is not
  // told.
  handle(clickCurrent(base - 10'000'000 - 2'500'000'000));
  EXPECT_EQ(pointerSink.ups().size(), 1u);
  EXPECT_EQ(path->refusedInput(), 1);
  EXPECT_EQ(countLog("Refused a stale click: it arrived 2500 ms later than this session's fastest input"), 1u);

  // Took 1910 ms, 1900 ms over the baseline, and is still admitted.
  handle(clickCurrent(base - 10'000'000 - 1'900'000'000));
  EXPECT_EQ(pointerSink.ups().size(), 2u);
  EXPECT_TRUE(host->sent.empty());
  const auto& monitor = path->inputDelays().at(connection);
  EXPECT_EQ(monitor.period.staleRefused, 1);
  EXPECT_EQ(monitor.period.applied, 2);
}

TEST_F(InputPathTest, LateMotionIsDroppedOrMergedIntoOneDragMovement) {
  const auto late = [&](std::uint64_t lateness) { return monotonic() - lateness; };
  // Arrives with no delay, so the fastest delivery is 0 and the 1.8 s used below is lateness in
  // full.
  handle(relativeMove(1, 1, late(0)));
  const auto movesBefore = pointerSink.events.size();
  const auto appliedBefore = ledger.appliedCount(phone);

  // No button held: dropped, yet counted for the video side.
  handle(relativeMove(5, 5, late(1'800'000'000)));
  EXPECT_EQ(pointerSink.events.size(), movesBefore);
  // The phone's count rises although nothing was posted, so a dropped movement still counts as
  // dealt with.
  EXPECT_EQ(ledger.appliedCount(phone), appliedBefore + 1);
  EXPECT_TRUE(path->staleDrags().empty());

  // A held button: merged, then delivered with the next admitted movement.
  handle(ProtocolMessage::mouseButtonCurrent({MouseButton::left, true, std::nullopt}));
  ASSERT_TRUE(path->gate().holdsButton(phone));
  const auto start = pointerSink.location;
  handle(relativeMove(10, 4, late(1'800'000'000)));
  handle(relativeMove(5, 2, late(1'800'000'000)));
  handle(relativeMove(std::numeric_limits<float>::quiet_NaN(), 1, late(1'800'000'000)));  // left out
  // 10 + 5 = 15 and 4 + 2 = 6. The movement holding a NaN is skipped whole, as adding it would
  // turn the sum into NaN.
  EXPECT_EQ(path->staleDrags().at(connection), (input::StaleDrag{15, 6, false}));
  const auto before = pointerSink.events.size();
  handle(relativeMove(1, 1, late(0)));
  ASSERT_EQ(pointerSink.events.size(), before + 1);  // one movement for all three
  // The merged 15, 6 and the fresh 1, 1 arrive together as 16, 7.
  EXPECT_EQ(pointerSink.location.x, start.x + 16);
  EXPECT_EQ(pointerSink.location.y, start.y + 7);
  EXPECT_TRUE(path->staleDrags().empty());

  // In front of a click: a synthesised movement that notes no anchor.
  handle(relativeMove(3, 3, late(1'800'000'000)));
  const auto anchorBefore = ledger.anchor(phone);
  const auto countBefore = ledger.appliedCount(phone);
  const auto eventsBefore = pointerSink.events.size();
  // The release is on time, but 3, 3 is still waiting. It is posted first as a drag, so the button
  // comes up where the phone had moved to.
  handle(ProtocolMessage::mouseButtonCurrent({MouseButton::left, false, late(0)}));
  ASSERT_EQ(pointerSink.events.size(), eventsBefore + 2);
  EXPECT_EQ(pointerSink.events[eventsBefore].kind, input::PointerEventKind::dragged);
  EXPECT_EQ(pointerSink.events[eventsBefore + 1].kind, input::PointerEventKind::up);
  EXPECT_EQ(ledger.appliedCount(phone), countBefore + 1);  // the release, not the synthesised move
  ASSERT_TRUE(ledger.anchor(phone));
  EXPECT_NE(ledger.anchor(phone), anchorBefore);
  // The anchor is the release point: 16 + 3 = 19 across and 7 + 3 = 10 down from start.
  EXPECT_EQ(ledger.anchor(phone)->posted, (protocol::Point{start.x + 19, start.y + 10}));
}

TEST_F(InputPathTest, KeyboardStreamGapsAndRepeatsAreAnsweredAtOnce) {
  const Uuid stream = Uuid::random();
  struct Step {
    std::uint64_t sequence;
    // What the phone must be told for this sequence number.
    std::optional<KeyboardAckPayload::Outcome> answer;
  };
  // After 1 to 3 the stream expects 4. Item 5 is therefore a gap at 4, item 2 is a repeat that
  // gets its stored answer, and 0 is answered with the same gap as 5. Nothing after 3 is typed.
  const std::vector<Step> steps{
      {1, KeyboardAckPayload::Applied{}},  {2, KeyboardAckPayload::Applied{}},
      {3, KeyboardAckPayload::Applied{}},  {5, KeyboardAckPayload::Gap{4}},
      {2, KeyboardAckPayload::Applied{}},  {0, KeyboardAckPayload::Gap{4}},
  };
  for (const auto& step : steps) {
    const auto before = host->sent.size();
    handle(keyboardItem(stream, step.sequence, std::to_string(step.sequence)));
    const auto answers = acks();
    // Exactly one answer for each item, sent without waiting for the missing one.
    ASSERT_EQ(host->sent.size(), before + 1) << step.sequence;
    EXPECT_EQ(answers.back(), (KeyboardAckPayload{stream, step.sequence, *step.answer})) << step.sequence;
  }
  EXPECT_EQ(keySink.text, "123");  // gaps and repeats are not typed again
  const auto& period = path->inputDelays().at(connection).period;
  EXPECT_EQ(period.applied, 3);
  // The three that were not applied: 5, the repeated 2, and 0.
  EXPECT_EQ(period.held, 3);
}

TEST_F(InputPathTest, LinkEndsReleaseEachHeldControlExactlyOnce) {
  const Uuid newer = Uuid::random();
  // The phone holds the button through the older connection and the escape key through the newer
  // one, so a release has to know which connection each press came from.
  handle(ProtocolMessage::mouseButtonCurrent({MouseButton::left, true, std::nullopt}));
  handle(ProtocolMessage::specialKey({SpecialKey::escape, {}, true}), newer);
  // Forgets the press, so that only releases are recorded from here on.
  keySink.keys.clear();

  // The older connection ends while the newer holds the route: only its own
  // button is lifted.
  path->controlLinkEnded(phone, connection, false);
  timers.runUntilIdle();
  EXPECT_EQ(pointerSink.ups().size(), 1u);
  EXPECT_TRUE(keySink.keys.empty());

  path->controlLinkEnded(phone, newer, true);
  // The end of the link has already lifted the key. The end of the session must find nothing left,
  // or the desktop would see a second release.
  path->sessionEnded(phone, true);
  timers.runUntilIdle();
  EXPECT_EQ(pointerSink.ups().size(), 1u);
  ASSERT_EQ(keySink.keys.size(), 1u);
  // second is the down flag, so false is a release.
  EXPECT_FALSE(keySink.keys[0].second);
  EXPECT_FALSE(path->gate().holdsButton(phone));
  EXPECT_FALSE(path->effects().hasPendingSends(phone));
  EXPECT_TRUE(path->pressOrigins().buttons.empty());
  EXPECT_TRUE(path->pressOrigins().keys.empty());
}

TEST_F(InputPathTest, InputDelayIsLoggedEachPeriodAndAtLinkEnd) {
  handle(clickCurrent(monotonic()));
  timers.advance(5s);
  // The first click opened the period, and this one, 5 s later, causes its line to be written.
  handle(clickCurrent(monotonic()));
  ASSERT_EQ(host->delayLines.size(), 1u);
  EXPECT_EQ(host->delayLines[0].first, connection);
  // Opens input for a further period that does not run its full length; the end of the link writes
  // it out early and then drops the connection's monitor.
  handle(clickCurrent(monotonic()));
  path->controlLinkEnded(phone, connection, true);
  ASSERT_EQ(host->delayLines.size(), 2u);
  EXPECT_TRUE(path->inputDelays().empty());
}

TEST_F(InputPathTest, ProfilesAndTokensOnlyFromTrustedPhonesAgentMessagesForwarded) {
  int profiles = 0, tokens = 0;
  path->applyProfile = [&](const protocol::PeerProfilePayload&, const Uuid&, platform::WallClock::time_point) {
    ++profiles;
  };
  path->onLiveActivityToken = [&](const Uuid&, const protocol::LiveActivityTokenPayload&) { ++tokens; };
  // The phone is not trusted yet, so both payloads must be ignored. The same two messages get
  // through once it is.
  handle(ProtocolMessage::peerProfile({}));
  handle(ProtocolMessage::liveActivityToken({}));
  EXPECT_EQ(profiles + tokens, 0);
  host->trusted.insert(phone);
  handle(ProtocolMessage::peerProfile({}));
  handle(ProtocolMessage::liveActivityToken({}));
  EXPECT_EQ(profiles, 1);
  EXPECT_EQ(tokens, 1);

  const std::string json = R"({"type":"ping"})";
  handle(ProtocolMessage::agentMessage({protocol::Bytes(json.begin(), json.end())}));
  ASSERT_EQ(host->agentMessages.size(), 1u);
  // The text arrives byte for byte, not parsed and written again.
  EXPECT_EQ(host->agentMessages[0].second, json);
}

TEST_F(InputPathTest, AbsolutePointerInputUsesTheMainDisplayAndNotesTheActivity) {
  handle(ProtocolMessage::mouseClick({{1.0, 1.0}, MouseButton::left, 1, std::nullopt}));
  ASSERT_EQ(pointerSink.ups().size(), 1u);
  // The position is a fraction of the display, and 1.0 lands on the last pixel, 1440 - 1 = 1439
  // and 900 - 1 = 899. 1440 itself would lie outside.
  EXPECT_EQ(pointerSink.ups()[0].x, 1439);
  EXPECT_EQ(pointerSink.ups()[0].y, 899);
  EXPECT_EQ(activity->noted, std::vector<Uuid>{phone});
  EXPECT_TRUE(path->effects().lastRemoteInputApplied());
  EXPECT_EQ(path->effects().displayBounds(std::nullopt), (input::DisplayRect{0, 0, 1440, 900}));
  // Display 2 is listed but has no area, and 7 is not listed. Both give no bounds instead of
  // falling back to the main display.
  EXPECT_FALSE(path->effects().displayBounds(2));
  EXPECT_FALSE(path->effects().displayBounds(7));
}

TEST_F(InputPathTest, AnAdmittedPhoneHasItsAuthorityPublishedAnew) {
  // The second call finds the authority unchanged and sends nothing.
  path->reevaluate({phone});
  path->reevaluate({phone});
  timers.runUntilIdle();
  ASSERT_EQ(sentKinds(), std::vector{MessageKind::inputAuthority});
  // A newly admitted link has heard nothing yet, so what was last published is forgotten and the
  // same state is sent once more.
  path->controlLinkAdmitted(phone);
  path->reevaluate({phone});
  timers.runUntilIdle();
  EXPECT_EQ(sentKinds(), (std::vector{MessageKind::inputAuthority, MessageKind::inputAuthority}));
}

TEST_F(InputPathTest, ThePhonesClipboardTextIsNotSentBack) {
  std::vector<std::string> reported;
  clipboard.onTextChanged = [&](const std::string& text) { reported.push_back(text); };
  // Writing the phone's text raises the change count like any copy does, so the poll has to
  // recognise the write as its own; otherwise the text would go back to the phone.
  handle(ProtocolMessage::clipboardUpdate({"from the phone"}));
  EXPECT_EQ(clipboardBackend.text, "from the phone");
  clipboard.poll();
  EXPECT_TRUE(reported.empty());
  // Stands for a copy made on the desktop, which must be reported.
  clipboardBackend.writeText("copied here");
  clipboard.poll();
  EXPECT_EQ(reported, std::vector<std::string>{"copied here"});
}

TEST_F(InputPathTest, AnActivationThatFailsIsLoggedAndTheListPublished) {
  // The applications double answers each activation with false. Publishing the list afterwards
  // gives the phone a current one in place of the entry that failed.
  handle(ProtocolMessage::activateApplication({"org.example.Missing"}));
  EXPECT_TRUE(logs.contains("Input", platform::LogLevel::error,
                            "Rejected application activation for org.example.Missing"));
  EXPECT_EQ(host->publishes, 1);
}

TEST(SecureChannelLineTest, ASendIsSealedOnTheRoutesChannel) {
  boost::asio::io_context io;
  auto link = std::make_shared<support::FakeFrameLink>();
  const auto key = [](std::uint8_t fill) { return security::crypto::SymmetricKey(protocol::Bytes(32, fill)); };
  auto channel = std::make_shared<security::SecureChannel>(io.get_executor(), link,
                                                           security::SecureSession{key(1), key(2)});
  session::SecureChannelLine line(channel);
  const auto message = ProtocolMessage::inputRefused({input::RefusalReason::resuming});
  // The task only makes progress inside io.run(), which returns when the send is done. The first
  // message has thus been sealed before the second is handed over.
  platform::spawnTask(io.get_executor(), line.send(message));
  io.run();

  // Handed over without a task, sealed with the next counter.
  auto next = ProtocolMessage::inputRefused({input::RefusalReason::screenLocked});
  // handOver takes the message by non-const reference and may empty it, so a copy is kept for the
  // comparison.
  const auto expected = next;
  auto receipt = line.handOver(next);
  // Both layers have to be set: an empty optional would mean not taken, a null pointer not sealed.
  ASSERT_TRUE(receipt && *receipt);

  const auto sent = link->sent();
  ASSERT_EQ(sent.size(), 2u);
  // The other end of the same session, so its two keys are swapped. One session opens both
  // messages in order, because its counter has to keep step with the sender's.
  security::SecureSession phoneSide{key(2), key(1)};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto* sealed = sent[i].payloadAs<protocol::SealedPayload>();
    ASSERT_TRUE(sealed);
    auto body = phoneSide.open(*sealed);
    ASSERT_TRUE(body);
    EXPECT_EQ(ProtocolMessage::decode(*body), i == 0 ? message : expected);
  }
}

}  // namespace
