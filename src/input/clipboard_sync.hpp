#pragma once
// Clipboard sync: text copied on the desktop is reported for the phones, and
// text a phone sends lands on the clipboard without being echoed back.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input/key_repeat.hpp"

namespace input {

// The platform clipboard.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // Moves on every change of the clipboard's content, the host's own writes
  // included. Cheap; host thread.
  virtual std::int64_t changeCount() = 0;
  // Reads the plain text off the host thread; `done` runs on the host thread
  // with none when there is no text.
  virtual void readText(std::function<void(std::optional<std::string>)> done) = 0;
  // Makes the text the clipboard's content; the change count has moved for it
  // by the time this returns. Host thread.
  virtual void writeText(std::string text) = 0;
};

class ClipboardMonitor {
 public:
  static constexpr std::uint64_t pollInterval = 750'000'000;

  // `syncEnabled` reads the "clipboardSyncEnabled" switch.
  ClipboardMonitor(ClipboardBackend& backend, InputScheduler& scheduler, std::function<bool()> syncEnabled);
  ~ClipboardMonitor();
  ClipboardMonitor(const ClipboardMonitor&) = delete;
  ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

  std::function<void(const std::string&)> onTextChanged;

  void start();
  void stop();
  bool isStarted() const { return timer_.has_value(); }
  void poll();
  void applyRemoteText(const std::string& text);

  std::int64_t lastChangeCount() const { return lastChangeCount_; }
  std::optional<std::int64_t> suppressChangeCount() const { return suppressChangeCount_; }
  bool isReading() const { return reading_; }

 private:
  void scheduleTick();

  ClipboardBackend& backend_;
  InputScheduler& scheduler_;
  std::function<bool()> syncEnabled_;
  std::optional<std::uint64_t> timer_;
  std::int64_t lastChangeCount_ = 0;
  std::optional<std::int64_t> suppressChangeCount_;
  bool reading_ = false;
  std::shared_ptr<ClipboardMonitor*> alive_;
};

}  // namespace input
