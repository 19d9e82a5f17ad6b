#include "platform/linux/h264/libav_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <libyuv/convert_from_argb.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/h264/annex_b.hpp"
#include "platform/log.hpp"
#include "video/stream_buffers.hpp"

namespace platform::h264 {

namespace {

constexpr std::int32_t status(LibavStatus s) { return static_cast<std::int32_t>(s); }

struct EncodeJob {
  video::PixelBuffer picture;
  video::Nanos presentationTime = 0;
  bool forceKeyFrame = false;
  // A live picture that a newer one may take the place of while it waits.
  bool replaceable = false;
};
struct BitRateJob {
  std::int64_t bitRate = 0;
  video::DataRateLimit limit;
};
struct FrameRateJob {
  int frameRate = 0;
  int maxKeyFrameInterval = 0;
};
using Job = std::variant<EncodeJob, BitRateJob, FrameRateJob>;

void applyRate(AVCodecContext* ctx, std::int64_t bitRate, const video::DataRateLimit& limit) {
  ctx->bit_rate = std::max<std::int64_t>(bitRate, 1);
  const double seconds = limit.seconds > 0 ? limit.seconds : 1.0;
  const auto limitBits = static_cast<std::int64_t>(static_cast<double>(limit.bytes) * 8.0 / seconds);
  ctx->rc_max_rate = std::max(limitBits, ctx->bit_rate);
  ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(limit.bytes * 8, INT32_MAX));
}

// Runs one job per band, the first on the calling thread and the others on
// threads of its own, and returns when all are done. Bands share nothing,
// so no job waits on another.
class BandWorkers {
 public:
  explicit BandWorkers(int bands) : bands_(std::max(1, bands)) {
    for (int band = 1; band < bands_; ++band) threads_.emplace_back([this, band] { work(band); });
  }
  ~BandWorkers() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    start_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  int bands() const { return bands_; }

  void run(const std::function<void(int)>& job) {
    {
      std::lock_guard guard(lock_);
      job_ = &job;
      pending_ = bands_ - 1;
      ++generation_;
    }
    start_.notify_all();
    job(0);
    std::unique_lock guard(lock_);
    done_.wait(guard, [this] { return pending_ == 0; });
    job_ = nullptr;
  }

 private:
  void work(int band) {
    // Not the output thread's name, which a new thread would inherit.
    pthread_setname_np(pthread_self(), "encoder.bands");
    std::uint64_t seen = 0;
    for (;;) {
      const std::function<void(int)>* job = nullptr;
      {
        std::unique_lock guard(lock_);
        start_.wait(guard, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        job = job_;
      }
      (*job)(band);
      {
        std::lock_guard guard(lock_);
        if (--pending_ == 0) done_.notify_all();
      }
    }
  }

  const int bands_;
  std::mutex lock_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  int pending_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A picture of the session's size is converted with libyuv (SIMD, several
// times swscale's speed for BGRA to 4:2:0), in bands of rows on several
// threads when there are many rows to do: the conversion is on the path of
// every picture, between capture and x264.
int conversionBands(int height) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (height < 256) return 1;
  return std::clamp(cores / 2, 1, 4);
}
// The converted planes, for x264 and VA-API alike: 4:2:0 with its chroma
// interleaved, as both keep it.
constexpr AVPixelFormat planeFormat = AV_PIX_FMT_NV12;

// Fewer rows than this per band cost more in waking a thread than they save.
// A band of a third of a 1080p screen (a scrolled pane, a moving window) is
// converted in about 0.3 ms on four threads against 0.5 ms on one: the
// conversion waits on the source's memory, not on the core.
constexpr int rowsPerWorker = 64;

// The codec, its converter and its thread. Shared with the thread, so a
// session released from inside its own callback stays valid until the
// callback returns.
class Core {
 public:
  ~Core() {
    sws_freeContext(sws_);
    av_frame_free(&swFrame_);
    av_frame_free(&hwFrame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
    av_buffer_unref(&hwDevice_);
  }

  std::int32_t open(const video::CompressionSettings& settings, bool hardware,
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

    swFrame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!swFrame_ || !packet_) return status(LibavStatus::openFailed);
    if (!allocatePlanes()) return status(LibavStatus::openFailed);
    if (hardware_) {
      hwFrame_ = av_frame_alloc();
      if (!hwFrame_) return status(LibavStatus::openFailed);
    }
    return 0;
  }

  // Whether a later stream may take this codec over once its stream has
  // ended: a software codec only (its output thread goes on waiting).
  bool reusable() const { return !hardware_ && ctx_; }

  // Between two streams: the codec keeps x264's own state and its threads,
  // and lets the converted planes and the last stream's callback go.
  void park() {
    handler_ = nullptr;
    converted_.reset();
    av_frame_unref(swFrame_);
    booked_.reset();
  }

  // A parked codec made ready for a new stream of the same size and frame
  // rate: its first picture is a key frame with its parameter sets, as from
  // a codec just opened. Its output thread waits on an empty queue while
  // this runs; the lock hands all of it to that thread before the stream's
  // first job.
  std::int32_t rearm(const video::CompressionSettings& settings, video::CompressionSession::OutputHandler handler) {
    std::lock_guard guard(lock_);
    if (!allocatePlanes()) return status(LibavStatus::openFailed);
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

  // The thread holds the codec until `retire`, so whoever lets a started
  // codec go retires it first.
  void startThread(video::CompressionSession::OutputHandler handler, std::shared_ptr<Core> self) {
    handler_ = std::move(handler);
    thread_ = std::thread([self = std::move(self)] { self->run(); });
  }

  video::PictureSize codedSize() const { return {width_, height_}; }

  std::int32_t enqueue(Job job) {
    {
      std::lock_guard guard(lock_);
      if (invalidated_) return status(LibavStatus::sessionInvalidated);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
    return 0;
  }

  // A live picture takes the place of the live picture still waiting at the
  // back of the queue, if there is one: the capture then never waits behind
  // more than the picture being encoded, and a picture's age when it is
  // encoded stays one encode, however far the encoder falls behind.
  std::int32_t enqueueNewest(EncodeJob job) {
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

  void completeFrames() {
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return (jobs_.empty() && !busy_) || invalidated_; });
  }

  // The end of a stream: nothing more is coded or handed out for it. True
  // once the output thread is idle, which a stream ended from its own
  // callback cannot wait for.
  bool endStream() {
    std::unique_lock guard(lock_);
    invalidated_ = true;
    jobs_.clear();
    idle_.notify_all();
    if (std::this_thread::get_id() == thread_.get_id()) return false;
    idle_.wait(guard, [this] { return !busy_; });
    return true;
  }

  // The end of the codec: its output thread ends and lets it go.
  void retire() {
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

 private:
  bool allocatePlanes() {
    swFrame_->format = planeFormat;
    swFrame_->width = width_;
    swFrame_->height = height_;
    if (av_frame_get_buffer(swFrame_, 0) < 0) return false;
    std::int64_t planes = 0;
    for (const AVBufferRef* buffer : swFrame_->buf)
      if (buffer) planes += static_cast<std::int64_t>(buffer->size);
    booked_.emplace(planes);
    return true;
  }

  void run() {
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

  bool convert(const video::Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0 || picture.bytesPerRow < picture.width * 4 ||
        picture.pixels.size() < static_cast<std::size_t>(picture.bytesPerRow) * static_cast<std::size_t>(picture.height))
      return false;
    // A picture larger than the session (an odd edge) is cropped, any other size scaled.
    const int sourceWidth = picture.width == width_ + 1 ? width_ : picture.width;
    const int sourceHeight = picture.height == height_ + 1 ? height_ : picture.height;
    // Keeps the planes' content: only changed rows are written below.
    if (av_frame_make_writable(swFrame_) < 0) return false;
    if (sourceWidth == width_ && sourceHeight == height_) return convertRows(picture);
    converted_.reset();
    sws_ = sws_getCachedContext(sws_, sourceWidth, sourceHeight, AV_PIX_FMT_BGR0, width_, height_,
                                planeFormat, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    const std::uint8_t* source[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {picture.bytesPerRow, 0, 0, 0};
    sws_scale(sws_, source, sourceStride, 0, sourceHeight, swFrame_->data, swFrame_->linesize);
    return true;
  }

  // The rows that differ from the picture the planes hold: those its
  // capture reports changed since then, or all of them.
  video::RowBands rowsToConvert(const video::Picture& picture) const {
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
  bool convertRows(const video::Picture& picture) {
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
        std::uint8_t* y = swFrame_->data[0] + std::ptrdiff_t(top) * swFrame_->linesize[0];
        std::uint8_t* uv = swFrame_->data[1] + std::ptrdiff_t(top / 2) * swFrame_->linesize[1];
        libyuv::ARGBToNV12(source, picture.bytesPerRow, y, swFrame_->linesize[0], uv, swFrame_->linesize[1], width_,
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

  void encode(const EncodeJob& job) {
    if (!job.picture || !convert(*job.picture)) {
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
    AVFrame* frame = swFrame_;
    if (hardware_) {
      av_frame_unref(hwFrame_);
      if (av_hwframe_get_buffer(ctx_->hw_frames_ctx, hwFrame_, 0) < 0 ||
          av_hwframe_transfer_data(hwFrame_, swFrame_, 0) < 0) {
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

  void deliver(const AVPacket& packet) {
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

  void emit(std::int32_t result, const video::CompressedSample* sample) {
    {
      std::lock_guard guard(lock_);
      if (invalidated_) return;
    }
    if (handler_) handler_(result, sample);
  }

  AVCodecContext* ctx_ = nullptr;
  AVBufferRef* hwDevice_ = nullptr;
  AVFrame* swFrame_ = nullptr;
  AVFrame* hwFrame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::unique_ptr<BandWorkers> bands_;
  // The picture the planes were last made from, when its capture numbers them.
  struct Converted {
    std::shared_ptr<const video::PictureChanges> changes;
    std::uint64_t serial = 0;
  };
  std::optional<Converted> converted_;
  std::optional<video::StreamBuffers::Hold> booked_;  // the converted planes
  bool hardware_ = false;
  int width_ = 0;
  int height_ = 0;

  // Output thread only.
  int maxKeyFrameInterval_ = 1;
  video::Nanos maxKeyFrameNanos_ = 2 * video::nanosPerSecond;
  int framesSinceKey_ = 0;
  std::optional<video::Nanos> lastKeyPts_;
  std::optional<video::Nanos> lastPts_;
  video::Nanos frameNanos_ = video::nanosPerSecond / 60;
  std::optional<video::ParameterSets> parameterSets_;
  // Across the streams a codec serves: the last time given to x264, and the
  // shift the current stream's times take to stay past it.
  std::optional<std::int64_t> lastCodecPts_;
  std::int64_t ptsShift_ = 0;
  bool freshStream_ = false;

  video::CompressionSession::OutputHandler handler_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool invalidated_ = false;  // no stream: nothing is coded or handed out
  bool retired_ = false;      // the output thread ends
  std::thread thread_;
};

// What a parked codec is taken over by: everything it was opened with but
// the rates, which a running x264 takes at its next picture.
video::CompressionSettings reuseKey(video::CompressionSettings settings) {
  settings.averageBitRate = 0;
  settings.dataRateLimit = {};
  return settings;
}

}  // namespace

// The codec of the session that ended last, kept for a moment: a stream that
// starts again with the same settings (a capture restarted on a display
// change or a quality step, a phone that opens its video link again) takes it
// over instead of opening x264 afresh, which costs milliseconds of processor
// time, thread starts and the page faults of a new encoder's memory. A thread
// of its own closes a codec nobody took within the time.
class LibavSessionFactory::WarmCodec {
 public:
  explicit WarmCodec(std::chrono::milliseconds keep) : keep_(keep) {}
  ~WarmCodec() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (closer_.joinable()) closer_.join();
    if (parked_) parked_->retire();
  }
  WarmCodec(const WarmCodec&) = delete;
  WarmCodec& operator=(const WarmCodec&) = delete;

  void park(std::shared_ptr<Core> core, video::CompressionSettings key) {
    std::shared_ptr<Core> older;
    {
      std::lock_guard guard(lock_);
      if (stopping_) {
        older = std::move(core);
      } else {
        older = std::exchange(parked_, std::move(core));
        key_ = std::move(key);
        until_ = std::chrono::steady_clock::now() + keep_;
        if (!closer_.joinable()) closer_ = std::thread([this] { closeExpired(); });
      }
    }
    changed_.notify_all();
    if (older) older->retire();  // outside the lock: it joins a thread
  }

  std::shared_ptr<Core> take(const video::CompressionSettings& key) {
    std::lock_guard guard(lock_);
    if (!parked_ || key_ != key) return nullptr;
    return std::exchange(parked_, nullptr);
  }

 private:
  void closeExpired() {
    pthread_setname_np(pthread_self(), "encoder.warm");
    std::unique_lock guard(lock_);
    while (!stopping_) {
      if (!parked_) {
        changed_.wait(guard);
        continue;
      }
      changed_.wait_until(guard, until_);
      if (parked_ && !stopping_ && std::chrono::steady_clock::now() >= until_) {
        auto expired = std::exchange(parked_, nullptr);
        guard.unlock();
        // Its thread ends and x264 closes outside the lock.
        expired->retire();
        expired.reset();
        guard.lock();
      }
    }
  }

  const std::chrono::milliseconds keep_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<Core> parked_;
  video::CompressionSettings key_;
  std::chrono::steady_clock::time_point until_;
  bool stopping_ = false;
  std::thread closer_;
};

namespace {

class LibavSession final : public video::CompressionSession {
 public:
  LibavSession(std::shared_ptr<Core> core, std::shared_ptr<LibavSessionFactory::WarmCodec> warm,
               video::CompressionSettings key)
      : core_(std::move(core)), warm_(std::move(warm)), key_(std::move(key)) {}
  ~LibavSession() override {
    // Only a codec whose output thread is known to be idle is kept.
    if (core_->endStream() && warm_ && core_->reusable()) {
      core_->park();
      warm_->park(std::move(core_), std::move(key_));
    } else {
      core_->retire();
    }
  }

  void prepareToEncode() override {}
  void setBitRate(std::int64_t averageBitRate, video::DataRateLimit limit) override {
    core_->enqueue(BitRateJob{averageBitRate, limit});
  }
  void setFrameRate(int expectedFrameRate, int maxKeyFrameInterval) override {
    core_->enqueue(FrameRateJob{expectedFrameRate, maxKeyFrameInterval});
  }
  std::int32_t encodeFrame(const video::PixelBuffer& picture, video::Nanos presentationTime,
                           bool forceKeyFrame) override {
    if (!picture) return status(LibavStatus::emptyPicture);
    return core_->enqueue(EncodeJob{picture, presentationTime, forceKeyFrame});
  }
  std::int32_t encodeNewestFrame(const video::PixelBuffer& picture, video::Nanos presentationTime,
                                 bool forceKeyFrame) override {
    if (!picture) return status(LibavStatus::emptyPicture);
    return core_->enqueueNewest(EncodeJob{picture, presentationTime, forceKeyFrame});
  }
  void completeFrames() override { core_->completeFrames(); }
  std::optional<video::PictureSize> codedSize() const override { return core_->codedSize(); }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<LibavSessionFactory::WarmCodec> warm_;
  video::CompressionSettings key_;
};

}  // namespace

LibavSessionFactory::LibavSessionFactory() : LibavSessionFactory(Options{}) {}
LibavSessionFactory::LibavSessionFactory(Options options)
    : options_(std::move(options)),
      warm_(options_.keepWarm.count() > 0 ? std::make_shared<WarmCodec>(options_.keepWarm) : nullptr) {
  // x264 reports every session's statistics at info level; the host's log has its own lines.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::expected<std::unique_ptr<video::CompressionSession>, std::int32_t> LibavSessionFactory::create(
    const video::CompressionSettings& settings, bool lowLatency, video::CompressionSession::OutputHandler handler) {
  if (lowLatency && !options_.allowHardware) return std::unexpected(status(LibavStatus::deviceUnavailable));
  if (settings.width <= 0 || settings.height <= 0) return std::unexpected(status(LibavStatus::openFailed));
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // A machine without a render node or without the hardware encoder is not
  // asked again on every stream: each try opens the device and, through
  // libva, a connection to the X server.
  if (lowLatency && std::chrono::nanoseconds(hardwareAfter_.load(std::memory_order_relaxed)) > now)
    return std::unexpected(status(LibavStatus::deviceUnavailable));
  auto key = reuseKey(settings);
  if (!lowLatency && warm_) {
    if (auto core = warm_->take(key)) {
      if (core->rearm(settings, handler) == 0) {
        platform::Logger::encoder().info("x264 at %dx%d taken over from the stream before", settings.width,
                                         settings.height);
        return std::make_unique<LibavSession>(std::move(core), warm_, std::move(key));
      }
      core->retire();
    }
  }
  auto core = std::make_shared<Core>();
  const std::int32_t opened = core->open(settings, lowLatency, options_);
  if (opened != 0) {
    if (lowLatency && (opened == status(LibavStatus::deviceUnavailable) ||
                       opened == status(LibavStatus::encoderUnavailable))) {
      hardwareAfter_.store(std::chrono::nanoseconds(now + options_.hardwareRetry).count(), std::memory_order_relaxed);
      platform::Logger::encoder().info("h264_vaapi unavailable on %{public}s (status %d); x264 codes the streams of "
                                       "the next %lld s",
                                       options_.vaapiDevice.c_str(), opened,
                                       static_cast<long long>(options_.hardwareRetry.count() / 1000));
    }
    return std::unexpected(opened);
  }
  core->startThread(std::move(handler), core);
  return std::make_unique<LibavSession>(std::move(core), warm_, std::move(key));
}

}  // namespace platform::h264
