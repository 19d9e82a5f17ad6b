#pragma once
// The "i" info cards: the topic catalogue, where the one open card sits
// beside its button, and the presenter that opens, switches and closes it
// and owns the application-wide Escape handling while a card is open.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace presentation {

enum class InfoTopic { openAtLogin, anywhereAccess, automaticUpdates };
inline constexpr InfoTopic allInfoTopics[] = {InfoTopic::openAtLogin, InfoTopic::anywhereAccess,
                                              InfoTopic::automaticUpdates};
std::string_view rawValue(InfoTopic topic);
std::optional<InfoTopic> infoTopicFrom(std::string_view raw);
std::string_view infoTitle(InfoTopic topic);
std::string_view infoBody(InfoTopic topic);
// The info button's accessibility label.
std::string infoButtonLabel(InfoTopic topic);

// The info icon's bounds in the layer's space, y downwards.
struct InfoAnchor {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  double midX() const { return (minX + maxX) / 2; }
};

struct InfoCardPlacement {
  double x = 0, y = 0;
  double caretX = 0;  // from the card's leading edge
  bool caretOnTop = true;  // the card hangs below its anchor
  // The unit point the card scales from as it appears and goes.
  double scaleOriginX = 0, scaleOriginY = 0;
  bool operator==(const InfoCardPlacement&) const = default;
};

inline constexpr double infoCardWidth = 280;
inline constexpr double infoCardMargin = 16;
inline constexpr double infoCardDefaultHeight = 90;

// The card beside `anchor` in a layer of `width` x `height`, for a card
// last measured `cardHeight` high.
InfoCardPlacement placeInfoCard(const InfoAnchor& anchor, double width, double height, double cardHeight);

// One per window. Whoever shows the cards installs the key monitor through
// `KeyMonitor`; the presenter decides when.
class InfoPresenter {
 public:
  using MonitorHandle = std::uint64_t;
  struct KeyMonitor {
    // None when the window system gives no monitor.
    std::function<std::optional<MonitorHandle>()> install;
    std::function<void(MonitorHandle)> remove;
  };
  // How the open topic changed: the card appears or switches (0.18 s), or goes (0.12 s).
  enum class Change { shown, closed };

  explicit InfoPresenter(KeyMonitor monitor);
  ~InfoPresenter();
  InfoPresenter(const InfoPresenter&) = delete;
  InfoPresenter& operator=(const InfoPresenter&) = delete;

  std::optional<InfoTopic> open() const { return open_; }
  bool monitorInstalled() const { return monitor_.has_value(); }

  void toggle(InfoTopic topic);
  void show(InfoTopic topic);
  // Does nothing when no card is open.
  void close();
  // A key-down seen by the monitor; true when it is swallowed. Only the
  // key matters, never the modifiers held with it.
  bool keyDown(bool escape);

  std::function<void(Change)> onChange;

 private:
  KeyMonitor keyMonitor_;
  std::optional<InfoTopic> open_;
  std::optional<MonitorHandle> monitor_;
};

inline constexpr double infoShowSeconds = 0.18;
inline constexpr double infoCloseSeconds = 0.12;

}  // namespace presentation
