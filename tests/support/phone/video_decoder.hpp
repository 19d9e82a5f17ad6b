#pragma once
// The phone's side of a video link: the parameter sets of videoConfig and the
// length-prefixed access units of videoFrame, decoded in order with
// libavcodec; the last picture is kept so a test can look at its colours.
#include <optional>

#include "protocol/video_payloads.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace phone {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

class VideoDecoder {
 public:
  // `threads` above 1 decodes a picture's slices in parallel (the host's
  // encoder makes one per thread), as a phone does; never frame threads,
  // which would hold pictures back.
  explicit VideoDecoder(int threads = 1);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // The sets go in front of the next access unit.
  void configure(const protocol::VideoConfigPayload& config);
  // False when the access unit is malformed or the decoder refuses it.
  bool decode(const protocol::VideoFramePayload& frame);
  // The end of the stream: pictures the decoder still holds come out. Only
  // configure() and decode() of a new stream may follow.
  void flush();

  int pictures() const { return pictures_; }
  int width() const;   // of the last picture; 0 before the first
  int height() const;
  // The colour at (x, y) given as fractions of the last picture's width and
  // height; none before the first 8-bit 4:2:0 picture.
  std::optional<Rgb> colourAt(double x, double y) const;

 private:
  void receivePictures();

  AVCodecContext* context_ = nullptr;
  AVFrame* received_ = nullptr;
  AVFrame* last_ = nullptr;
  AVPacket* packet_ = nullptr;
  protocol::Bytes parameterSets_;
  bool pendingSets_ = false;
  int pictures_ = 0;
};

}  // namespace phone
