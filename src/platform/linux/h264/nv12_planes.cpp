#include "platform/linux/h264/nv12_planes.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace platform::h264 {

namespace {

// A picture of the session's size is converted with libyuv (SIMD, several
// times swscale's speed for BGRA to 4:2:0), in bands of rows on several
// threads when there are many rows to do: the conversion is on the path of
// every picture, between capture and x264.
int conversionBands(int height) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (height < 256) return 1;
  return std::clamp(cores / 2, 1, 4);
}
// Fewer rows than this per band cost more in waking a thread than they save.
// A band of a third of a 1080p screen (a scrolled pane, a moving window) is
// converted in about 0.3 ms on four threads against 0.5 ms on one: the
// conversion waits on the source's memory, not on the core.
constexpr int rowsPerWorker = 64;

}  // namespace

Nv12Planes::~Nv12Planes() {
  sws_freeContext(sws_);
  av_frame_free(&frame_);
}

bool Nv12Planes::open(int width, int height) {
  width_ = width;
  height_ = height;
  frame_ = av_frame_alloc();
  return frame_ && allocate();
}

bool Nv12Planes::allocate() {
  frame_->format = planeFormat;
  frame_->width = width_;
  frame_->height = height_;
  if (av_frame_get_buffer(frame_, 0) < 0) return false;
  std::int64_t planes = 0;
  for (const AVBufferRef* buffer : frame_->buf)
    if (buffer) planes += static_cast<std::int64_t>(buffer->size);
  booked_.emplace(planes);
  return true;
}

void Nv12Planes::release() {
  converted_.reset();
  av_frame_unref(frame_);
  booked_.reset();
}

bool Nv12Planes::convert(const video::Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 || picture.bytesPerRow < picture.width * 4 ||
      picture.pixels.size() < static_cast<std::size_t>(picture.bytesPerRow) * static_cast<std::size_t>(picture.height))
    return false;
  // A picture larger than the session (an odd edge) is cropped, any other size scaled.
  const int sourceWidth = picture.width == width_ + 1 ? width_ : picture.width;
  const int sourceHeight = picture.height == height_ + 1 ? height_ : picture.height;
  // Keeps the planes' content: only changed rows are written below.
  if (av_frame_make_writable(frame_) < 0) return false;
  if (sourceWidth == width_ && sourceHeight == height_) return convertRows(picture);
  converted_.reset();
  sws_ = sws_getCachedContext(sws_, sourceWidth, sourceHeight, AV_PIX_FMT_BGR0, width_, height_,
                              planeFormat, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  const std::uint8_t* source[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {picture.bytesPerRow, 0, 0, 0};
  sws_scale(sws_, source, sourceStride, 0, sourceHeight, frame_->data, frame_->linesize);
  return true;
}

// The rows that differ from the picture the planes hold: those its
// capture reports changed since then, or all of them.
video::RowBands Nv12Planes::rowsToConvert(const video::Picture& picture) const {
  if (converted_ && picture.changes && picture.changes == converted_->changes && picture.changes->height() >= height_) {
    if (auto changed = picture.changes->since(converted_->serial, picture.serial)) {
      video::RowBands rows(height_);
      for (auto [top, count] : changed->runs()) rows.addRows(top, count);
      return rows;
    }
    if (picture.serial == converted_->serial) return video::RowBands(height_);
  }
  video::RowBands rows(height_);
  rows.addAll();
  return rows;
}

// Same size in and out: the changed rows, split into bands of about equal
// height when there are enough of them.
bool Nv12Planes::convertRows(const video::Picture& picture) {
  const auto rows = rowsToConvert(picture);
  converted_.reset();
  const int total = rows.rowCount();
  if (total > 0) {
    if (!bands_) bands_ = std::make_unique<BandWorkers>(conversionBands(height_));
    const int workers = std::clamp(total / rowsPerWorker, 1, bands_->bands());
    // About equal shares of the changed rows, one per worker; every piece
    // starts on an even row, where 4:2:0 chroma rows begin (runs start on
    // band boundaries and the height is even).
    const int share = ((total + workers - 1) / workers + 1) & ~1;
    std::vector<std::vector<std::pair<int, int>>> jobs(static_cast<std::size_t>(workers));
    std::size_t job = 0;
    int filled = 0;
    for (auto [top, count] : rows.runs()) {
      while (count > 0) {
        if (filled >= share && job + 1 < jobs.size()) {
          ++job;
          filled = 0;
        }
        const int take = job + 1 < jobs.size() ? std::min(count, share - filled) : count;
        jobs[job].emplace_back(top, take);
        filled += take;
        top += take;
        count -= take;
      }
    }
    const auto convertPiece = [&](int top, int count) {
      const std::uint8_t* source = picture.pixels.data() + std::size_t(top) * std::size_t(picture.bytesPerRow);
      std::uint8_t* y = frame_->data[0] + std::ptrdiff_t(top) * frame_->linesize[0];
      std::uint8_t* uv = frame_->data[1] + std::ptrdiff_t(top / 2) * frame_->linesize[1];
      libyuv::ARGBToNV12(source, picture.bytesPerRow, y, frame_->linesize[0], uv, frame_->linesize[1], width_,
                         count);
    };
    if (workers == 1) {
      for (auto [top, count] : jobs.front()) convertPiece(top, count);
    } else {
      const std::function<void(int)> work = [&](int band) {
        if (std::size_t(band) >= jobs.size()) return;
        for (auto [top, count] : jobs[std::size_t(band)]) convertPiece(top, count);
      };
      bands_->run(work);
    }
  }
  if (picture.changes && picture.serial != 0) converted_ = Converted{picture.changes, picture.serial};
  return true;
}

}  // namespace platform::h264
