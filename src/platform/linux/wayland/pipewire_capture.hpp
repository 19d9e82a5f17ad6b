#pragma once
// Display capture from a portal session's PipeWire streams: shared-memory
// buffers of BGRx or BGRA pixels copied into owned pictures, the rows named
// by the stream's damage metadata recorded as the picture's changes (all of
// it when a buffer carries none). Each stream has its own PipeWire thread,
// which is its serial output thread. The cursor, which the compositor sends
// beside the picture as metadata, goes to a CursorFeed, and is drawn into
// the pictures of a stream configured to show it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "video/capture_session.hpp"
#include "video/pointer_shape.hpp"

namespace platform::wayland {

inline constexpr const char* pipeWireCaptureErrorDomain = "PipeWireCapture";

enum class PipeWireCaptureCode : int {
  remoteUnavailable = 1,  // the portal gave no PipeWire connection
  unknownDisplay = 2,     // no stream of the session shows that display
  connectFailed = 3,
  streamFailed = 4,       // the stream ended or failed on its own
  alreadyStarted = 5,
};

// One buffer's cursor metadata (SPA_META_Cursor): where the cursor is on
// the stream, in the stream's pixels, and its new image when the buffer
// carries one (premultiplied ARGB).
struct CursorMeta {
  // False: the cursor is not over this stream.
  bool visible = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<video::CursorImage> image;
  // The buffer says the cursor has no image now (GNOME's, while a window
  // hides the pointer): nothing to draw until an image comes again.
  bool blank = false;
  bool operator==(const CursorMeta&) const = default;
};
// The largest cursor image taken, each way: far above the one fixed room
// that some compositors offer whatever the cursor (GNOME's 384 x 384), so
// the stream's own offer is what is negotiated.
inline constexpr std::int32_t maxCursorSide = 1024;
// Reads the metadata's bytes as the compositor wrote them; none when they
// are not a cursor. An image of an unknown format, out of bounds or larger
// than maxCursorSide is left out.
std::optional<CursorMeta> readCursorMeta(const void* data, std::size_t size);

// Where the streams last showed the cursor and its last image; any thread.
class CursorFeed {
 public:
  struct Sighting {
    std::uint32_t node = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    // The stream's picture, for its scale.
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  void record(std::uint32_t node, const CursorMeta& meta, std::int32_t width, std::int32_t height);
  std::optional<Sighting> sighting() const;
  std::optional<video::CursorImage> image() const;

 private:
  mutable std::mutex lock_;
  std::optional<Sighting> sighting_;
  std::optional<video::CursorImage> image_;
};

class PipeWireStream;

class PipeWireCaptureBackend final : public video::CaptureBackend {
 public:
  // `openRemote` hands out a new PipeWire connection fd (the caller owns
  // it) or none; `nodeFor` names the PipeWire node of a display; `cursor`
  // (may be none) hears the streams' cursor metadata.
  PipeWireCaptureBackend(std::function<std::optional<int>()> openRemote,
                         std::function<std::optional<std::uint32_t>(std::uint32_t display)> nodeFor,
                         std::shared_ptr<CursorFeed> cursor = nullptr);
  std::expected<std::unique_ptr<video::CaptureStream>, video::CaptureFailure> makeStream(
      const video::StreamConfiguration& configuration) override;
  // Ends every stream it started, as when the session they show ended: each
  // one's stop handler hears `text`, and no picture follows. Any thread.
  void endAll(const char* text);
  // Whether a stream's source went away (the compositor ended its cast)
  // since forgetEndedSource(). Any thread.
  bool sourceEnded() const;
  void forgetEndedSource();

  struct Streams;

 private:
  std::function<std::optional<int>()> openRemote_;
  std::function<std::optional<std::uint32_t>(std::uint32_t)> nodeFor_;
  std::shared_ptr<CursorFeed> cursor_;
  std::shared_ptr<Streams> streams_;
};

}  // namespace platform::wayland
