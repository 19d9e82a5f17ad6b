/*
 * Supplies the texts of the information cards, computes where a card sits beside its anchor, and
 * tracks which topic is open. InfoPresenter installs a key monitor when a card opens and removes
 * it on close or destruction, so it exists only while needed. Each change is reported through
 * onChange after the state is updated.
 */
#include "presentation/info_popover.hpp"

#include <algorithm>

namespace presentation {

std::string_view rawValue(InfoTopic topic) {
  switch (topic) {
    case InfoTopic::openAtLogin: return "openAtLogin";
    case InfoTopic::anywhereAccess: return "anywhereAccess";
    case InfoTopic::automaticUpdates: return "automaticUpdates";
  }
  return "openAtLogin";
}

// Matches exactly, case included, and finds only topics listed in allInfoTopics, so a new topic
// must be added there too.
std::optional<InfoTopic> infoTopicFrom(std::string_view raw) {
  for (auto topic : allInfoTopics)
    if (rawValue(topic) == raw) return topic;
  return std::nullopt;
}

std::string_view infoTitle(InfoTopic topic) {
  switch (topic) {
    case InfoTopic::openAtLogin: return "Open at login";
    case InfoTopic::anywhereAccess: return "Anywhere Access";
    case InfoTopic::automaticUpdates: return "Automatically check for updates";
  }
  return "";
}

std::string_view infoBody(InfoTopic topic) {
  switch (topic) {
    case InfoTopic::openAtLogin:
      return "Starts Tavrin when you log in to this Mac, so your phone can reach it right away.";
    case InfoTopic::anywhereAccess:
      return "Lets your phone reach this Mac from anywhere over an encrypted connection.";
    case InfoTopic::automaticUpdates:
      return "Checks for new versions of Tavrin in the background and tells you when one is ready.";
  }
  return "";
}

std::string infoButtonLabel(InfoTopic topic) { return "More about " + std::string(infoTitle(topic)); }

InfoCardPlacement placeInfoCard(const InfoAnchor& r, double w, double h, double cardHeight) {
  constexpr double caretPreferred = 44, gap = 10;
  InfoCardPlacement p;
  // Puts the caret 44 from the card's left edge unless a margin pushes the card aside. In a window
  // too narrow for card and margins, the left margin wins and the card runs over on the right.
  p.x = std::min(std::max(infoCardMargin, w - infoCardMargin - infoCardWidth), std::max(infoCardMargin, r.midX() - caretPreferred));
  // When the card was pushed aside, the caret moves along it to stay under the anchor's middle,
  // but stops short of the corners.
  p.caretX = std::clamp(r.midX() - p.x, 18.0, 262.0);
  // The side is chosen for the default height, never the measured one, so
  // the card does not flip once its real height arrives.
  p.caretOnTop = h >= r.maxY + gap + infoCardDefaultHeight + infoCardMargin || r.minY < 0.5 * h;
  // The real height matters only above the anchor: minY 400 and a card of 120 give 400 - 10 - 120
  // = 270.
  const double y = p.caretOnTop ? r.maxY + gap : r.minY - gap - cardHeight;
  p.y = std::min(std::max(infoCardMargin, h - infoCardMargin - cardHeight), std::max(infoCardMargin, y));
  // Scaling starts at the caret, so the card appears to grow out of its anchor.
  p.scaleOriginX = p.caretX / infoCardWidth;
  p.scaleOriginY = p.caretOnTop ? 0 : 1;
  return p;
}

InfoPresenter::InfoPresenter(KeyMonitor monitor) : keyMonitor_(std::move(monitor)) {}

// Removes the monitor without calling onChange, unlike close.
InfoPresenter::~InfoPresenter() {
  if (monitor_ && keyMonitor_.remove) keyMonitor_.remove(*monitor_);
}

void InfoPresenter::toggle(InfoTopic topic) {
  if (open_ == topic) close();
  else show(topic);
}

void InfoPresenter::show(InfoTopic topic) {
  open_ = topic;
  // Switching topics keeps the one monitor already installed.
  if (!monitor_ && keyMonitor_.install) monitor_ = keyMonitor_.install();
  if (onChange) onChange(Change::shown);
}

void InfoPresenter::close() {
  // Closing twice reports once.
  if (!open_) return;
  open_.reset();
  if (monitor_ && keyMonitor_.remove) keyMonitor_.remove(*monitor_);
  monitor_.reset();
  // Called last, with the topic and monitor already cleared, so a callback may call show again.
  if (onChange) onChange(Change::closed);
}

// Returns true only when the key closed a card, so the caller can tell a used key from one to pass
// on.
bool InfoPresenter::keyDown(bool escape) {
  if (!escape || !open_) return false;
  close();
  return true;
}

}  // namespace presentation
