/*
 * Polls the clipboard's change count on a repeating timer and, when it has moved, reads the text
 * and hands it to onTextChanged unless it is empty. One read runs at a time; a change during it is
 * picked up by a later poll.
 */
#include "input/clipboard_sync.hpp"

namespace input {

ClipboardMonitor::ClipboardMonitor(ClipboardBackend& backend, InputScheduler& scheduler,
                                   std::function<bool()> syncEnabled)
    : backend_(backend),
      scheduler_(scheduler),
      syncEnabled_(std::move(syncEnabled)),
      lastChangeCount_(backend.changeCount()),
      alive_(std::make_shared<ClipboardMonitor*>(this)) {}

ClipboardMonitor::~ClipboardMonitor() { stop(); }

void ClipboardMonitor::start() {
  if (timer_) return;
  scheduleTick();
}

void ClipboardMonitor::stop() {
  if (!timer_) return;
  scheduler_.cancel(*timer_);
  timer_.reset();
}

void ClipboardMonitor::scheduleTick() {
  timer_ = scheduler_.callAfter(pollInterval, [this] {
    // Re-armed before polling, so a stop() made during poll() cancels the next tick too.
    scheduleTick();
    poll();
  });
}

void ClipboardMonitor::poll() {
  if (reading_) return;
  const auto count = backend_.changeCount();
  if (count == lastChangeCount_) return;
  lastChangeCount_ = count;
  if (suppressChangeCount_ && *suppressChangeCount_ == count) {
    suppressChangeCount_.reset();
    return;
  }
  reading_ = true;
  std::weak_ptr<ClipboardMonitor*> weak = alive_;
  backend_.readText([weak](std::optional<std::string> text) {
    auto alive = weak.lock();
    if (!alive) return;
    auto* self = *alive;
    self->reading_ = false;
    if (text && !text->empty() && self->onTextChanged) self->onTextChanged(*text);
  });
}

void ClipboardMonitor::applyRemoteText(const std::string& text) {
  if (syncEnabled_ && !syncEnabled_()) return;
  backend_.writeText(text);
  // Taken after the write: if that moved the count from 7 to 8, the next poll finds 8 already
  // recorded and reports nothing.
  lastChangeCount_ = backend_.changeCount();
  suppressChangeCount_ = backend_.changeCount();
}

}  // namespace input
