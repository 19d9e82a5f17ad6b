#pragma once
// The planes a codec is given: each captured picture converted to NV12,
// only its changed rows where its capture says which they are.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/linux/h264/band_workers.hpp"
#include "video/capture_session.hpp"
#include "video/stream_buffers.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
struct AVFrame;
struct SwsContext;
}

namespace platform::h264 {

// The converted planes, for x264 and VA-API alike: 4:2:0 with its chroma
// interleaved, as both keep it.
constexpr AVPixelFormat planeFormat = AV_PIX_FMT_NV12;

class Nv12Planes {
 public:
  Nv12Planes() = default;
  ~Nv12Planes();
  Nv12Planes(const Nv12Planes&) = delete;
  Nv12Planes& operator=(const Nv12Planes&) = delete;

  // Planes of this (even) size; false when they cannot be had.
  bool open(int width, int height);
  // Planes again after `release`, for a codec's next stream.
  bool allocate();
  // Between two streams: the planes and what they were made from go.
  void release();

  // The picture into the planes; false for one that cannot be read.
  bool convert(const video::Picture& picture);
  AVFrame* frame() const { return frame_; }

 private:
  video::RowBands rowsToConvert(const video::Picture& picture) const;
  bool convertRows(const video::Picture& picture);

  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::unique_ptr<BandWorkers> bands_;
  // The picture the planes were last made from, when its capture numbers them.
  struct Converted {
    std::shared_ptr<const video::PictureChanges> changes;
    std::uint64_t serial = 0;
  };
  std::optional<Converted> converted_;
  std::optional<video::StreamBuffers::Hold> booked_;  // the converted planes
  int width_ = 0;
  int height_ = 0;
};

}  // namespace platform::h264
