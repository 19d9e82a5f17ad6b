#include "platform/linux/h264/libav_core.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}
#include <pthread.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/linux/h264/annex_b.hpp"

namespace platform::h264 {

namespace {

void applyRate(AVCodecContext* ctx, std::int64_t bitRate, const video::DataRateLimit& limit) {
  ctx->bit_rate = std::max<std::int64_t>(bitRate, 1);
  const double seconds = limit.seconds > 0 ? limit.seconds : 1.0;
  const auto limitBits = static_cast<std::int64_t>(static_cast<double>(limit.bytes) * 8.0 / seconds);
  ctx->rc_max_rate = std::max(limitBits, ctx->bit_rate);
  ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(limit.bytes * 8, INT32_MAX));
}

}  // namespace

Core::~Core() {
  av_frame_free(&hwFrame_);
  av_packet_free(&packet_);
  avcodec_free_context(&ctx_);
  av_buffer_unref(&hwDevice_);
}

std::int32_t Core::open(const video::CompressionSettings& settings, bool hardware,
                        const LibavSessionFactory::Options& options) {
  hardware_ = hardware;
  // 4:2:0 needs even sizes; an odd last row or column is left out.
  width_ = std::max(2, settings.width & ~1);
  height_ = std::max(2, settings.height & ~1);
  maxKeyFrameInterval_ = std::max(1, settings.maxKeyFrameInterval);
  frameNanos_ = video::nanosPerSecond / static_cast<video::Nanos>(std::max(1, settings.expectedFrameRate));
  maxKeyFrameNanos_ = static_cast<video::Nanos>(settings.maxKeyFrameIntervalDuration * 1e9);

  // Looked up once: the search compares the name with every codec's.
  static const AVCodec* const vaapi = avcodec_find_encoder_by_name("h264_vaapi");
  static const AVCodec* const x264 = avcodec_find_encoder_by_name("libx264");
  const AVCodec* codec = hardware ? vaapi : x264;
  if (!codec) return status(LibavStatus::encoderUnavailable);
  if (hardware) {
    if (av_hwdevice_ctx_create(&hwDevice_, AV_HWDEVICE_TYPE_VAAPI, options.vaapiDevice.c_str(), nullptr, 0) < 0)
      return status(LibavStatus::deviceUnavailable);
  }
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) return status(LibavStatus::openFailed);
  ctx_->width = width_;
  ctx_->height = height_;
  ctx_->time_base = {1, 1'000'000'000};  // presentation times are nanoseconds
  ctx_->framerate = {std::max(1, settings.expectedFrameRate), 1};
  ctx_->gop_size = maxKeyFrameInterval_;
  ctx_->max_b_frames = settings.allowFrameReordering ? 2 : 0;
  ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  applyRate(ctx_, settings.averageBitRate, settings.dataRateLimit);
  const bool high = settings.profile == video::H264Profile::constrainedHighAutoLevel;

  if (hardware) {
    ctx_->pix_fmt = AV_PIX_FMT_VAAPI;
    ctx_->profile = high ? FF_PROFILE_H264_HIGH : FF_PROFILE_H264_MAIN;
    AVBufferRef* frames = av_hwframe_ctx_alloc(hwDevice_);
    if (!frames) return status(LibavStatus::openFailed);
    auto* framesCtx = reinterpret_cast<AVHWFramesContext*>(frames->data);
    framesCtx->format = AV_PIX_FMT_VAAPI;
    framesCtx->sw_format = planeFormat;
    framesCtx->width = width_;
    framesCtx->height = height_;
    framesCtx->initial_pool_size = 4;
    if (av_hwframe_ctx_init(frames) < 0) {
      av_buffer_unref(&frames);
      return status(LibavStatus::deviceUnavailable);
    }
    ctx_->hw_frames_ctx = frames;  // owned by the context now
    av_opt_set(ctx_->priv_data, "rc_mode", "VBR", 0);
    av_opt_set_int(ctx_->priv_data, "async_depth", 1, 0);
  } else {
    // x264 keeps its pictures' chroma interleaved: given planes that
    // already are, it copies them instead of weaving them together, about
    // 0.15 ms of every 1080p picture, for the same coded stream.
    ctx_->pix_fmt = planeFormat;
    ctx_->thread_count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                    std::max(1, options.maxThreads));
    // Slice threads code one picture together; frame threads would each
    // hold a picture back. Said outright: the wrapper derives x264's
    // choice from the thread type.
    ctx_->thread_type = FF_THREAD_SLICE;
    const bool realTime = settings.realTime || settings.maxFrameDelayCount == 0;
    av_opt_set(ctx_->priv_data, "preset",
               settings.prioritizeEncodingSpeedOverQuality ? options.x264Preset.c_str() : "medium", 0);
    if (realTime) av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx_->priv_data, "profile", high ? "high" : "main", 0);
    av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
  }
  if (avcodec_open2(ctx_, codec, nullptr) < 0) return status(LibavStatus::openFailed);

  packet_ = av_packet_alloc();
  if (!packet_ || !planes_.open(width_, height_)) return status(LibavStatus::openFailed);
  if (hardware_) {
    hwFrame_ = av_frame_alloc();
    if (!hwFrame_) return status(LibavStatus::openFailed);
  }
  return 0;
}

void Core::park() {
  handler_ = nullptr;
  planes_.release();
}

std::int32_t Core::rearm(const video::CompressionSettings& settings, video::CompressionSession::OutputHandler handler) {
  std::lock_guard guard(lock_);
  if (!planes_.allocate()) return status(LibavStatus::openFailed);
  applyRate(ctx_, settings.averageBitRate, settings.dataRateLimit);
  maxKeyFrameInterval_ = std::max(1, settings.maxKeyFrameInterval);
  frameNanos_ = video::nanosPerSecond / static_cast<video::Nanos>(std::max(1, settings.expectedFrameRate));
  framesSinceKey_ = 0;
  lastKeyPts_.reset();
  lastPts_.reset();
  parameterSets_.reset();
  freshStream_ = true;
  jobs_.clear();
  handler_ = std::move(handler);
  invalidated_ = false;
  return 0;
}

void Core::startThread(video::CompressionSession::OutputHandler handler, std::shared_ptr<Core> self) {
  handler_ = std::move(handler);
  thread_ = std::thread([self = std::move(self)] { self->run(); });
}

std::int32_t Core::enqueue(Job job) {
  {
    std::lock_guard guard(lock_);
    if (invalidated_) return status(LibavStatus::sessionInvalidated);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
  return 0;
}

std::int32_t Core::enqueueNewest(EncodeJob job) {
  {
    std::lock_guard guard(lock_);
    if (invalidated_) return status(LibavStatus::sessionInvalidated);
    job.replaceable = true;
    if (!jobs_.empty()) {
      if (auto* waiting = std::get_if<EncodeJob>(&jobs_.back()); waiting && waiting->replaceable) {
        job.forceKeyFrame = job.forceKeyFrame || waiting->forceKeyFrame;
        *waiting = std::move(job);
        return 0;
      }
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
  return 0;
}

void Core::completeFrames() {
  if (std::this_thread::get_id() == thread_.get_id()) return;
  std::unique_lock guard(lock_);
  idle_.wait(guard, [this] { return (jobs_.empty() && !busy_) || invalidated_; });
}

bool Core::endStream() {
  std::unique_lock guard(lock_);
  invalidated_ = true;
  jobs_.clear();
  idle_.notify_all();
  if (std::this_thread::get_id() == thread_.get_id()) return false;
  idle_.wait(guard, [this] { return !busy_; });
  return true;
}

void Core::retire() {
  {
    std::lock_guard guard(lock_);
    retired_ = true;
    invalidated_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  idle_.notify_all();
  if (!thread_.joinable()) return;
  if (std::this_thread::get_id() == thread_.get_id())
    thread_.detach();
  else
    thread_.join();
}

void Core::run() {
  pthread_setname_np(pthread_self(), "encoder.output");
  for (;;) {
    Job job;
    {
      std::unique_lock guard(lock_);
      // Between streams (parked) the thread sleeps here rather than end,
      // so a stream that takes the codec over starts no thread.
      wake_.wait(guard, [this] { return retired_ || (!invalidated_ && !jobs_.empty()); });
      if (retired_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    if (auto* encode = std::get_if<EncodeJob>(&job)) {
      this->encode(*encode);
    } else if (auto* rate = std::get_if<BitRateJob>(&job)) {
      // x264 picks changed rates up at its next picture; VA-API keeps its opening rate.
      applyRate(ctx_, rate->bitRate, rate->limit);
    } else if (auto* frames = std::get_if<FrameRateJob>(&job)) {
      maxKeyFrameInterval_ = std::max(1, frames->maxKeyFrameInterval);
      frameNanos_ = video::nanosPerSecond / static_cast<video::Nanos>(std::max(1, frames->frameRate));
    }
    {
      std::lock_guard guard(lock_);
      busy_ = false;
    }
    idle_.notify_all();
  }
}

void Core::encode(const EncodeJob& job) {
  if (!job.picture || !planes_.convert(*job.picture)) {
    emit(status(LibavStatus::emptyPicture), nullptr);
    return;
  }
  // x264 wants its input times to rise; a codec taken over from an earlier
  // stream may be handed an earlier time, which is shifted past its last.
  if (std::exchange(freshStream_, false))
    ptsShift_ = lastCodecPts_ ? std::max<std::int64_t>(0, *lastCodecPts_ + frameNanos_ - job.presentationTime) : 0;
  const auto pts = static_cast<std::int64_t>(job.presentationTime) + ptsShift_;
  lastCodecPts_ = pts;
  // Key frames at most maxKeyFrameInterval pictures and 2 s apart, whatever
  // the capture's rate. A picture is the key frame when the next one, a
  // frame later (at the pace of the last two, when that is slower), would
  // come too late.
  const video::Nanos lead =
      std::max(frameNanos_, lastPts_ && job.presentationTime > *lastPts_ ? job.presentationTime - *lastPts_ : 0);
  const bool due = framesSinceKey_ + 1 >= maxKeyFrameInterval_ ||
                   (lastKeyPts_ && job.presentationTime + lead > *lastKeyPts_ + maxKeyFrameNanos_);
  lastPts_ = job.presentationTime;
  AVFrame* frame = planes_.frame();
  if (hardware_) {
    av_frame_unref(hwFrame_);
    if (av_hwframe_get_buffer(ctx_->hw_frames_ctx, hwFrame_, 0) < 0 ||
        av_hwframe_transfer_data(hwFrame_, planes_.frame(), 0) < 0) {
      emit(status(LibavStatus::emptyPicture), nullptr);
      return;
    }
    frame = hwFrame_;
  }
  frame->pts = pts;
  frame->pict_type = (job.forceKeyFrame || due || !lastKeyPts_) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(ctx_, frame) < 0) {
    emit(status(LibavStatus::emptyPicture), nullptr);
    return;
  }
  while (avcodec_receive_packet(ctx_, packet_) == 0) {
    deliver(*packet_);
    av_packet_unref(packet_);
  }
}

void Core::deliver(const AVPacket& packet) {
  auto unit = splitAccessUnit(protocol::ByteView(packet.data, static_cast<std::size_t>(packet.size)));
  if (unit.sps && unit.pps) parameterSets_ = video::ParameterSets{*unit.sps, *unit.pps};
  const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0 || unit.hasIdr;
  const std::int64_t shown = packet.pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet.pts - ptsShift_;
  if (key) {
    framesSinceKey_ = 0;
    // A missing time is the lowest number there is, so it too counts as 0.
    lastKeyPts_ = static_cast<video::Nanos>(std::max<std::int64_t>(shown, 0));
  } else {
    framesSinceKey_ += 1;
  }
  video::CompressedSample sample;
  if (shown != AV_NOPTS_VALUE && shown >= 0) sample.presentationTime = static_cast<video::Nanos>(shown);
  sample.parameterSets = parameterSets_;
  sample.data = std::move(unit.lengthPrefixed);
  sample.notSync = !key;
  emit(0, &sample);
}

void Core::emit(std::int32_t result, const video::CompressedSample* sample) {
  {
    std::lock_guard guard(lock_);
    if (invalidated_) return;
  }
  if (handler_) handler_(result, sample);
}

}  // namespace platform::h264
