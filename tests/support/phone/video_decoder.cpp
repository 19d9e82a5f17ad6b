/*
 * Turns length-prefixed H.264 access units into pictures and keeps the newest for colour checks.
 * configure() only stores the parameter sets; decode() puts them in front of the next unit,
 * rewrites it with start codes, sends it and drains whatever pictures come out. The readers then
 * look at that kept picture, so they change only when a decode or flush yields a new one.
 */
#include "support/phone/video_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <climits>

#include "protocol/byte_codec.hpp"

namespace phone {
namespace {

void appendNal(protocol::Bytes& out, protocol::ByteView nal) {
  out.insert(out.end(), {0, 0, 0, 1});
  out.insert(out.end(), nal.begin(), nal.end());
}

// Length-prefixed NAL units to start codes; none when a length runs past the
// end or the sample holds no NAL unit at all.
bool appendAnnexB(protocol::Bytes& out, protocol::ByteView sample) {
  protocol::ByteReader reader(sample);
  if (reader.remaining() == 0) return false;
  while (reader.remaining() > 0) {
    auto length = reader.readUInt32();
    if (!length) return false;
    auto nal = reader.readByteView(*length);
    if (!nal) return false;
    appendNal(out, *nal);
  }
  return true;
}

}  // namespace

VideoDecoder::VideoDecoder(int threads) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return;
  context_ = avcodec_alloc_context3(codec);
  if (context_ != nullptr) {
    // As a phone decodes a live stream: each picture out as soon as it is in.
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = std::max(threads, 1);
    // A failed open frees the context and sets it to null, which decode() and flush() take as
    // having no decoder.
    if (avcodec_open2(context_, codec, nullptr) < 0) avcodec_free_context(&context_);
  }
  received_ = av_frame_alloc();
  last_ = av_frame_alloc();
  packet_ = av_packet_alloc();
}

VideoDecoder::~VideoDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&last_);
  av_frame_free(&received_);
  avcodec_free_context(&context_);
}

void VideoDecoder::configure(const protocol::VideoConfigPayload& config) {
  parameterSets_.clear();
  appendNal(parameterSets_, config.sps);
  appendNal(parameterSets_, config.pps);
  pendingSets_ = true;
}

bool VideoDecoder::decode(const protocol::VideoFramePayload& frame) {
  if (context_ == nullptr || received_ == nullptr || last_ == nullptr || packet_ == nullptr) return false;
  // A refused unit leaves the sets for the next one.
  protocol::Bytes annexB;
  if (pendingSets_) annexB = parameterSets_;
  if (!appendAnnexB(annexB, frame.sampleData)) return false;
  const std::size_t size = annexB.size();
  // The packet's size is an int, and the padding has to fit on top of it.
  if (size > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return false;
  // The bitstream reader may look past the end; it must see zeros there.
  annexB.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet_->data = annexB.data();
  packet_->size = static_cast<int>(size);
  const int sent = avcodec_send_packet(context_, packet_);
  // The packet only borrows annexB, which ends with this call, so the pointer must not stay behind
  // for the next use or the destructor.
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0) return false;
  pendingSets_ = false;
  receivePictures();
  return true;
}

void VideoDecoder::flush() {
  if (context_ == nullptr || received_ == nullptr || last_ == nullptr) return;
  // A null packet starts draining: the decoder takes no more input and hands out what it holds.
  // The buffer flush below ends that state; without it later packets would be refused. The last
  // picture stays readable.
  if (avcodec_send_packet(context_, nullptr) < 0) return;
  receivePictures();
  avcodec_flush_buffers(context_);
}

void VideoDecoder::receivePictures() {
  // Runs until the decoder wants more input, reaches its end or fails, so the next packet finds
  // room.
  while (avcodec_receive_frame(context_, received_) == 0) {
    ++pictures_;
    // Moving a reference overwrites the target without releasing it, so the old picture has to go
    // first or it would leak. The move leaves received_ empty for the next round.
    av_frame_unref(last_);
    av_frame_move_ref(last_, received_);
  }
}

int VideoDecoder::width() const { return last_ != nullptr ? last_->width : 0; }

int VideoDecoder::height() const { return last_ != nullptr ? last_->height : 0; }

std::optional<Rgb> VideoDecoder::colourAt(double x, double y) const {
  if (last_ == nullptr || last_->data[0] == nullptr || last_->width <= 0 || last_->height <= 0) return std::nullopt;
  if (last_->format != AV_PIX_FMT_YUV420P && last_->format != AV_PIX_FMT_YUVJ420P) return std::nullopt;
  const AVFrame& f = *last_;
  // With a width of 1920, 0.5 gives column 960, while 1.0 gives 1920 and is held to 1919.
  auto at = [](double fraction, int extent) {
    return std::clamp(static_cast<int>(fraction * extent), 0, extent - 1);
  };
  const int px = at(x, f.width), py = at(y, f.height);
  const double luma = f.data[0][py * f.linesize[0] + px];
  // Each chroma plane has half the size both ways, so the pixel at (5, 3) reads sample (2, 1). 128
  // means no colour.
  const double cb = f.data[1][(py / 2) * f.linesize[1] + px / 2] - 128.0;
  const double cr = f.data[2][(py / 2) * f.linesize[2] + px / 2] - 128.0;
  // BT.601; limited range spans 16-235 for luma and 16-240 for chroma.
  const bool full = f.color_range == AVCOL_RANGE_JPEG || f.format == AV_PIX_FMT_YUVJ420P;
  // Limited luma 16 becomes 0 and 235 becomes 255.
  const double yy = full ? luma : (luma - 16.0) * 255.0 / 219.0;
  const double scale = full ? 1.0 : 255.0 / 224.0;
  auto channel = [](double v) { return static_cast<int>(std::min(255.0, std::max(0.0, v + 0.5))); };
  return Rgb{channel(yy + 1.402 * cr * scale), channel(yy - (0.344 * cb + 0.714 * cr) * scale),
             channel(yy + 1.772 * cb * scale)};
}

}  // namespace phone
