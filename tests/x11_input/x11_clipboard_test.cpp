#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "input/clipboard_sync.hpp"
#include "platform/linux/x11_input/x11_clipboard.hpp"
#include "x11_input/x11_input_fixture.hpp"

namespace {

using namespace std::chrono_literals;

// Stands in for the host thread: posted work runs when the test pumps.
class HostQueue {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard guard(lock_);
    work_.push_back(std::move(fn));
  }
  void pump() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard guard(lock_);
      batch.swap(work_);
    }
    for (auto& fn : batch) fn();
  }

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> work_;
};

class NoTimers final : public input::InputScheduler {
 public:
  std::uint64_t callAfter(std::uint64_t, std::function<void()>) override { return 1; }
  void cancel(std::uint64_t) override {}
};

struct ClipboardOnXvfb : ::testing::Test {
  x11input_test::Xvfb xvfb;
  HostQueue host;
  NoTimers timers;
  std::unique_ptr<platform::x11input::X11Clipboard> clipboard;
  std::unique_ptr<input::ClipboardMonitor> monitor;
  std::vector<std::string> sent;

  void SetUp() override {
    if (!xvfb.running()) GTEST_SKIP() << "Xvfb is not available";
    clipboard = platform::x11input::X11Clipboard::open(xvfb.name(), [this](auto fn) { host.post(std::move(fn)); });
    ASSERT_TRUE(clipboard);
    monitor = std::make_unique<input::ClipboardMonitor>(*clipboard, timers, [] { return true; });
    monitor->onTextChanged = [this](const std::string& text) { sent.push_back(text); };
  }

  // Polls like the timer would, until the monitor is idle again.
  void pollFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      host.pump();
      monitor->poll();
      std::this_thread::sleep_for(20ms);
    }
    host.pump();
  }

  x11input_test::Child copyWithXclip(const std::string& text) {
    return x11input_test::Child::start({"xclip", "-display", xvfb.name(), "-selection", "clipboard", "-quiet"}, {},
                                       text);
  }

  // A paste that hangs is given up, so that the wait around it can ask again.
  std::string pasteWithXclip() {
    std::string out;
    x11input_test::run({"xclip", "-display", xvfb.name(), "-selection", "clipboard", "-o"}, {}, std::nullopt, &out,
                       3s);
    return out;
  }
};

TEST_F(ClipboardOnXvfb, ACopyIsReportedOnce) {
  auto owner = copyWithXclip("copied on the desktop");
  ASSERT_TRUE(x11input_test::waitFor([&] { return clipboard->changeCount() > 0; }));
  pollFor(500ms);
  EXPECT_EQ(sent, (std::vector<std::string>{"copied on the desktop"}));
}

TEST_F(ClipboardOnXvfb, PhoneTextIsPasteableAndNotEchoed) {
  monitor->applyRemoteText("from the phone ✓");
  ASSERT_TRUE(x11input_test::waitFor([&] { return pasteWithXclip() == "from the phone ✓"; }));
  pollFor(400ms);
  EXPECT_TRUE(sent.empty());

  // The owner copies afterwards: sent as usual.
  auto owner = copyWithXclip("later");
  ASSERT_TRUE(x11input_test::waitFor([&] {
    pollFor(50ms);
    return !sent.empty();
  }));
  EXPECT_EQ(sent, (std::vector<std::string>{"later"}));
}

TEST_F(ClipboardOnXvfb, OddAndLargeSelectionsDoNotBreakTheMonitor) {
  auto binary = copyWithXclip(std::string("\xff\xfe\x00 not utf-8", 14));
  ASSERT_TRUE(x11input_test::waitFor([&] { return clipboard->changeCount() > 0; }));
  pollFor(400ms);
  EXPECT_TRUE(sent.empty());
  binary.stop();

  const std::string big(300'000, 'x');  // beyond one request: xclip answers with INCR
  const auto count = clipboard->changeCount();
  auto large = copyWithXclip(big);
  ASSERT_TRUE(x11input_test::waitFor([&] { return clipboard->changeCount() > count; }));
  pollFor(600ms);
  for (const auto& text : sent) EXPECT_EQ(text, big);

  auto small = copyWithXclip("still working");
  ASSERT_TRUE(x11input_test::waitFor([&] {
    pollFor(50ms);
    return !sent.empty() && sent.back() == "still working";
  }));
}

}  // namespace
