/*
 * Drives the clipboard monitor by hand through a fake clipboard and a manual scheduler. A poll
 * compares change counts and may start a read; the read stays pending until the test finishes it,
 * so copies, polls and even the monitor's end can be placed in between.
 */
#include <gtest/gtest.h>

#include "desktop_test_doubles.hpp"
#include "input/clipboard_sync.hpp"

namespace {

// A clipboard whose reads complete when the test says so.
class FakeClipboard final : public input::ClipboardBackend {
 public:
  std::int64_t changeCount() override { return count; }
  void readText(std::function<void(std::optional<std::string>)> done) override {
    ++reads;
    pendingRead = std::move(done);
  }
  void writeText(std::string written) override {
    text = std::move(written);
    // Writing raises the count just as an owner's copy does, so the monitor itself has to tell the
    // two apart.
    ++count;
  }
  void copy(std::optional<std::string> copied) {
    text = std::move(copied);
    ++count;
  }
  void finishRead() {
    // Moved out before the call, so a callback that starts another read does not have its new one
    // cleared. It gets the text as it is now, not as it was when the read began.
    auto done = std::move(pendingRead);
    pendingRead = nullptr;
    if (done) done(text);
  }

  std::int64_t count = 7;
  std::optional<std::string> text;
  int reads = 0;
  std::function<void(std::optional<std::string>)> pendingRead;
};

struct ClipboardFixture : ::testing::Test {
  FakeClipboard clipboard;
  desktop_test::ManualScheduler scheduler;
  bool enabled = true;
  std::vector<std::string> sent;
  // Declared last and so destroyed first, while the clipboard and scheduler it refers to still
  // exist.
  std::unique_ptr<input::ClipboardMonitor> monitor;
  void SetUp() override {
    // Copied before the monitor exists, which makes it the starting content.
    clipboard.copy("already there");
    monitor = std::make_unique<input::ClipboardMonitor>(clipboard, scheduler, [this] { return enabled; });
    monitor->onTextChanged = [this](const std::string& t) { sent.push_back(t); };
  }
  void pollAndRead() {
    monitor->poll();
    clipboard.finishRead();
  }
};

TEST_F(ClipboardFixture, ReportsEachNewCopyButNotTheStartingContent) {
  pollAndRead();
  EXPECT_TRUE(sent.empty());
  clipboard.copy("same");
  pollAndRead();
  clipboard.copy("same");
  pollAndRead();
  // Equal text is sent twice because the change count decides, not the text.
  EXPECT_EQ(sent, (std::vector<std::string>{"same", "same"}));
  clipboard.copy(std::nullopt);  // no plain-text form
  pollAndRead();
  clipboard.copy("");
  pollAndRead();
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ClipboardFixture, OneReadAtATimeAndOnlyTheNewestOfQuickCopies) {
  clipboard.copy("one");
  monitor->poll();
  clipboard.copy("two");
  clipboard.copy("three");
  monitor->poll();  // a read is under way: nothing
  EXPECT_EQ(clipboard.reads, 1);
  clipboard.finishRead();  // reads the clipboard as it is now
  // The count moved on after the first read began, so this poll reads again and "three" is sent a
  // second time.
  pollAndRead();
  EXPECT_EQ(sent, (std::vector<std::string>{"three", "three"}));
}

TEST_F(ClipboardFixture, PhoneTextIsNotEchoedButLaterCopiesAre) {
  monitor->applyRemoteText("from phone");
  EXPECT_EQ(clipboard.text, "from phone");
  pollAndRead();
  EXPECT_EQ(clipboard.reads, 0);
  clipboard.copy("owner");
  pollAndRead();
  EXPECT_EQ(sent, (std::vector<std::string>{"owner"}));
}

TEST_F(ClipboardFixture, SwitchOffIgnoresPhoneText) {
  enabled = false;
  monitor->applyRemoteText("ignored");
  EXPECT_EQ(clipboard.text, "already there");
}

TEST_F(ClipboardFixture, TimerPollsEveryThreeQuartersOfASecondAndStartsOnce) {
  monitor->start();
  monitor->start();
  EXPECT_EQ(scheduler.pending(), 1u);
  clipboard.copy("tick");
  // 0.7 seconds are short of the period; another 0.1 passes 0.75 and gives exactly one read.
  scheduler.advance(700'000'000);
  EXPECT_EQ(clipboard.reads, 0);
  scheduler.advance(100'000'000);
  EXPECT_EQ(clipboard.reads, 1);
  monitor->stop();
  EXPECT_EQ(scheduler.pending(), 0u);
  EXPECT_FALSE(monitor->isStarted());
}

TEST_F(ClipboardFixture, AReadThatOutlivesTheMonitorIsDropped) {
  clipboard.copy("late");
  monitor->poll();
  monitor.reset();
  // The clipboard still holds the callback, which must not touch the destroyed monitor.
  clipboard.finishRead();
  EXPECT_TRUE(sent.empty());
}

}  // namespace
