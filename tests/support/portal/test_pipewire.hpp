#pragma once
// A PipeWire daemon of the test's own (its runtime folder a temporary one,
// a minimal configuration without a session manager), and a screen-like
// source on it: a driver stream of painted colour bars with damage metadata,
// which links itself to each video capture stream that appears, as a
// desktop's session manager would.
#include <cstdint>
#include <memory>
#include <string>

#include "support/child_process.hpp"

struct pw_thread_loop;

namespace testsupport {

class PrivatePipeWire {
 public:
  PrivatePipeWire();
  ~PrivatePipeWire();
  PrivatePipeWire(const PrivatePipeWire&) = delete;
  PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

  // The daemon answers on its socket.
  bool running() const { return running_; }
  const std::string& runtimeDir() const { return dir_; }
  std::string socketPath() const { return dir_ + "/pipewire-0"; }
  // A new connection to the daemon, as a portal hands one out; -1 on failure.
  int connect() const;

 private:
  std::string dir_;
  Child daemon_;
  bool running_ = false;
};

// The band of rows each picture after the first names as damaged.
inline constexpr int damagedBandTop = 16;
inline constexpr int damagedBandRows = 16;

// Four vertical bars, left to right: red, green, blue, white.
struct PatternColour {
  std::uint8_t r, g, b;
};
inline constexpr PatternColour patternBars[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// The cursor every buffer's metadata shows: at this place on the stream,
// with an image (sent with the first buffer only) of one opaque colour.
inline constexpr int patternCursorX = 200;
inline constexpr int patternCursorY = 60;
inline constexpr int patternCursorSide = 8;
inline constexpr int patternCursorHotX = 2;
inline constexpr int patternCursorHotY = 3;
inline constexpr PatternColour patternCursorColour = {255, 0, 255};

// The cursor metadata's room that a desktop offers: the image's own size,
// or one fixed size whatever the image (as GNOME's 384 x 384).
inline constexpr std::uint32_t cursorMetaRoom(int side) { return 48 + std::uint32_t(side) * std::uint32_t(side) * 4; }
inline constexpr std::uint32_t gnomeCursorMetaBytes = cursorMetaRoom(384);  // 589,872

class PatternSource {
 public:
  // `cursorMetaBytes`: the room offered for the cursor metadata; 0 fits
  // the pattern's cursor exactly. `stillPicture`: after the first picture
  // the buffers carry only the cursor, one pixel further right each time,
  // as a compositor sends the pointer's moves over a screen that stays.
  PatternSource(const PrivatePipeWire& pipewire, int width, int height, std::uint32_t cursorMetaBytes = 0,
                bool stillPicture = false);
  ~PatternSource();
  PatternSource(const PatternSource&) = delete;
  PatternSource& operator=(const PatternSource&) = delete;

  // The stream's node once it is up; 0 when it did not come up.
  std::uint32_t nodeId() const { return node_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Ends the stream, as a compositor that quits: its node goes.
  void end();
  // From now on the buffers say the cursor has an empty image, as GNOME's
  // do while a window hides the pointer.
  void blankCursor();

  struct Impl;

 private:
  int width_;
  int height_;
  std::uint32_t cursorMetaBytes_;
  bool stillPicture_;
  std::uint32_t node_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
