#pragma once
// The X11 CLIPBOARD selection as the clipboard backend. One thread of its own
// with its own connection owns the selection work: it counts owner changes
// (XFixes), converts the selection to UTF8_STRING when asked, and serves the
// text the host wrote while the host owns the selection. The host thread only
// reads an atomic counter and queues requests.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input/clipboard_sync.hpp"

namespace platform::x11input {

// The text of the clipboard owner's answer, as XGetWindowProperty gave it:
// 8-bit items that came whole, at most `limit` bytes of UTF-8. None for
// anything else, an incremental (INCR) transfer among them.
std::optional<std::string> selectionText(bool incremental, int format, const unsigned char* data, unsigned long items,
                                         unsigned long after, std::size_t limit);

class X11Clipboard final : public input::ClipboardBackend {
 public:
  // Runs a function on the host thread.
  using Post = std::function<void(std::function<void()>)>;

  // Larger selections read as no text.
  static constexpr std::size_t maxTextBytes = 1 << 20;
  static constexpr int readTimeoutMs = 2000;

  // None when the display cannot be opened or lacks XFixes.
  static std::unique_ptr<X11Clipboard> open(const std::optional<std::string>& displayName, Post post);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::int64_t changeCount() override;
  void readText(std::function<void(std::optional<std::string>)> done) override;
  void writeText(std::string text) override;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11input
