// Glass to decoded, side by side with the pipeline a user would reach for:
// a painter stamps a counter into a 1920x1080 Xvfb screen beside a moving
// block and notes when each stamp reached the server. It runs at two rates,
// neither locked to the 60 Hz display nor to the 66/s grab:
//   - about 47 a second (every 21.3 ms), slower than either side grabs, as
//     most real changes come (animations, typing, scrolling, video at
//     24-60/s): the headline figures;
//   - about 160 a second (every 6.3 ms), faster than either side grabs, so
//     each grab finds a stamp about half a paint interval old on both sides
//     alike: the `_fast_painter` figures.
// In alternating rounds the host program streams the screen to the test
// phone's video link, or ffmpeg grabs it (x11grab with the pointer drawn in,
// as the host does, at the host's highest rate, 1.1 x 60 a second, each
// grabbed picture coded once, none dropped or repeated to a fixed rate; libx264
// with the host's settings: superfast, zerolatency, 4:2:0, 10 Mb/s, 4 slice
// threads, key frames 2 s apart) and writes the stream to its stdout, read
// as it comes. Both are decoded with the test phone's decoder (low delay,
// slice threads), and the stamp is read back from each decoded picture.
// Each stamp counts once, at the first decoded picture that shows it (the
// latency of a change is when the phone first shows it; a later picture
// repeating it is not a new change):
//   glass to packet  = that picture's bytes in hand - the stamp's paint time,
//   glass to decoded = that picture decoded - the stamp's paint time.
// A picture whose block is not where the painter put it with that stamp
// shows two moments of the screen (torn: grabbed in the middle of a paint,
// or its rows read at two moments); those are counted on both sides. The host's
// own stages (the stamp's age when its grab began, capture to send, send to
// bytes in hand, decode) are printed beside them, and the host's capture to
// send has a row of its own against ffmpeg's grab to packet (each picture's
// x11grab stamp, read from its showinfo line, to its bytes in hand).
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "host_child.hpp"
#include "platform/linux/h264/annex_b.hpp"
#include "side_by_side.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int screenWidth = 1920, screenHeight = 1080;
constexpr int stampBits = 16, block = 48, pitch = 56, stampTop = 24, stampLeft = 24;
constexpr auto roundLength = 5s;
constexpr auto roundWarmUp = 1500ms;
constexpr int decodeThreads = 4;

double millisSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Paints stamps on a fixed schedule until stopped; remembers when each
// reached the server and where its block was. Stamps go on counting from
// one painter to the next, so a picture left from an earlier round is never
// taken for a new stamp.
class StampPainter {
 public:
  struct Paint {
    Clock::time_point at;
    int step = 0;  // the block's position, in 4-pixel steps
  };

  StampPainter(const std::string& display, std::chrono::microseconds period) : display_(display), period_(period) {
    thread_ = std::thread([this] { paint(); });
  }
  ~StampPainter() {
    running_ = false;
    thread_.join();
  }
  std::optional<Paint> painted(std::uint32_t stamp) {
    std::lock_guard guard(lock_);
    auto it = painted_.find(stamp);
    if (it == painted_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void paint() {
    Display* x = XOpenDisplay(display_.c_str());
    if (!x) return;
    const Window root = DefaultRootWindow(x);
    GC gc = XCreateGC(x, root, 0, nullptr);
    XSetForeground(x, gc, 0x304050);
    XFillRectangle(x, root, gc, 0, 0, screenWidth, screenHeight);
    auto next = Clock::now();
    while (running_) {
      const std::uint32_t n = nextStamp_++;
      const std::uint32_t stamp = n & 0xFFFF;
      // The old block out, the new one in: the picture changes everywhere along its way.
      const int step = int(n % 400);
      XSetForeground(x, gc, 0x304050);
      XFillRectangle(x, root, gc, 0, 400, screenWidth, 300);
      XSetForeground(x, gc, 0xf0c020);
      XFillRectangle(x, root, gc, step * 4, 420, 260, 260);
      for (int bit = 0; bit < 2 * stampBits; ++bit) {
        // The value, then its complement, so a misread is seen.
        const bool one = bit < stampBits ? (stamp >> bit) & 1 : !((stamp >> (bit - stampBits)) & 1);
        XSetForeground(x, gc, one ? 0xffffff : 0x000000);
        XFillRectangle(x, root, gc, stampLeft + bit * pitch, stampTop, block, block);
      }
      XSync(x, False);
      const auto at = Clock::now();
      {
        std::lock_guard guard(lock_);
        painted_[stamp] = {at, step};
      }
      // On a fixed schedule, so the paints fall evenly across the grabs'
      // beat; one that is late starts the schedule again.
      next += period_;
      if (next < at) next = at + period_;
      std::this_thread::sleep_until(next);
    }
    XFreeGC(x, gc);
    XCloseDisplay(x);
  }

  static inline std::atomic<std::uint32_t> nextStamp_ = 1;
  std::string display_;
  std::chrono::microseconds period_;
  std::atomic<bool> running_ = true;
  std::mutex lock_;
  std::unordered_map<std::uint32_t, Paint> painted_;
  std::thread thread_;
};

std::optional<std::uint32_t> readStamp(const phone::VideoDecoder& decoder) {
  if (decoder.width() <= 0 || decoder.height() <= 0) return std::nullopt;
  std::uint32_t value = 0, complement = 0;
  for (int bit = 0; bit < 2 * stampBits; ++bit) {
    const double x = (stampLeft + bit * pitch + block / 2.0) / decoder.width();
    const double y = (stampTop + block / 2.0) / decoder.height();
    auto colour = decoder.colourAt(x, y);
    if (!colour) return std::nullopt;
    const bool one = (colour->r + colour->g + colour->b) / 3 > 128;
    if (bit < stampBits) value |= std::uint32_t(one) << bit;
    else complement |= std::uint32_t(one) << (bit - stampBits);
  }
  if ((value ^ complement) != 0xFFFF) return std::nullopt;
  return value;
}

// The left edge of the block, in 4-pixel steps; none when it is not seen.
std::optional<int> readBlockStep(const phone::VideoDecoder& decoder) {
  const double y = 550.0 / decoder.height();
  for (int x = 0; x < screenWidth; x += 2) {
    auto colour = decoder.colourAt((x + 0.5) / decoder.width(), y);
    if (!colour) return std::nullopt;
    if (colour->r > 160 && colour->g > 120 && colour->b < 110) return (x + 1) / 4;
  }
  return std::nullopt;
}

struct Samples {
  // Per stamp, at its first decoded picture.
  std::vector<double> glassToPacket, glassToDecoded;
  // The host's own stages, per stamp counted: the stamp's age when the grab
  // began (negative: the grab began before the painter's sync returned),
  // capture to send, send to bytes in hand, bytes in hand to decoded.
  std::vector<double> ageAtGrab, captureToSend, sendToArrival, arrivalToDecoded;
  // ffmpeg's side of capture to send: each counted picture's grab (its
  // x11grab time stamp) to its bytes in hand.
  std::vector<double> grabToPacket;
  int pictures = 0, repeats = 0, torn = 0, misread = 0;
  std::unordered_set<std::uint32_t> seen;

  struct Picture {
    Clock::time_point arrived, decoded;
    std::optional<std::int64_t> captureNanos, sentNanos;
    bool counted = false;
  };
  void note(StampPainter& painter, const phone::VideoDecoder& decoder, const Picture& picture) {
    auto stamp = readStamp(decoder);
    auto painted = stamp ? painter.painted(*stamp) : std::nullopt;
    if (!painted) {
      if (picture.counted) ++misread;
      return;
    }
    const bool first = seen.insert(*stamp).second;
    if (!picture.counted) return;
    ++pictures;
    if (auto step = readBlockStep(decoder); step && *step != painted->step) ++torn;
    if (!first) {
      ++repeats;
      return;
    }
    glassToPacket.push_back(millisSince(painted->at, picture.arrived));
    glassToDecoded.push_back(millisSince(painted->at, picture.decoded));
    arrivalToDecoded.push_back(millisSince(picture.arrived, picture.decoded));
    if (picture.captureNanos && picture.sentNanos) {
      const auto paintNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(painted->at.time_since_epoch());
      const auto arrivedNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(picture.arrived.time_since_epoch());
      ageAtGrab.push_back(double(*picture.captureNanos - paintNanos.count()) / 1e6);
      captureToSend.push_back(double(*picture.sentNanos - *picture.captureNanos) / 1e6);
      sendToArrival.push_back(double(arrivedNanos.count() - *picture.sentNanos) / 1e6);
    }
  }
};

// Decodes on a thread of its own, as a phone does, so the receiving side
// reads (and acknowledges) each picture the moment it arrives.
class DecodingThread {
 public:
  explicit DecodingThread(StampPainter& painter) : painter_(painter), thread_([this] { run(); }) {}
  ~DecodingThread() { finish(); }
  void configure(protocol::VideoConfigPayload config) { push({Clock::now(), std::move(config), std::nullopt}); }
  // `stamped`: the frame carries the host's capture and send times.
  void decode(Clock::time_point arrived, protocol::VideoFramePayload frame, bool counted, bool stamped) {
    push({arrived, std::nullopt, Frame{std::move(frame), counted, stamped}});
  }
  Samples finish() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return samples_;
  }

 private:
  struct Frame {
    protocol::VideoFramePayload payload;
    bool counted;
    bool stamped;
  };
  struct Item {
    Clock::time_point arrived;
    std::optional<protocol::VideoConfigPayload> config;
    std::optional<Frame> frame;
  };
  void push(Item item) {
    {
      std::lock_guard guard(lock_);
      items_.push_back(std::move(item));
    }
    wake_.notify_all();
  }
  void run() {
    for (;;) {
      Item item;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [this] { return done_ || !items_.empty(); });
        if (items_.empty()) return;
        item = std::move(items_.front());
        items_.pop_front();
      }
      if (item.config) decoder_.configure(*item.config);
      if (!item.frame) continue;
      const int before = decoder_.pictures();
      if (!decoder_.decode(item.frame->payload) || decoder_.pictures() == before) continue;
      Samples::Picture picture{item.arrived, Clock::now(), std::nullopt, std::nullopt, item.frame->counted};
      if (item.frame->stamped) {
        picture.captureNanos = std::int64_t(item.frame->payload.captureNanos);
        picture.sentNanos = std::int64_t(item.frame->payload.sentNanos);
      }
      // Every picture, so a stamp first shown in the warm-up is not counted later.
      samples_.note(painter_, decoder_, picture);
    }
  }

  StampPainter& painter_;
  // Both columns alike, as a phone decodes: low delay, slice threads.
  phone::VideoDecoder decoder_{decodeThreads};
  Samples samples_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  bool done_ = false;
  std::thread thread_;
};

// One round of the host: a video link for a while, then closed.
Samples hostRound(bench::HostUnderTest& host, StampPainter& painter) {
  auto video = host.session(protocol::ChannelPurpose::video);
  if (!video) return {};
  DecodingThread decoding(painter);
  const auto started = Clock::now();
  static std::vector<double> encodeMs, queueMs, sendMs, fps;
  while (Clock::now() - started < roundLength) {
    auto message = video->receiveSealed(1s);
    const auto arrived = Clock::now();
    if (!message) continue;
    if (const auto* config = message->payloadAs<protocol::VideoConfigPayload>()) decoding.configure(*config);
    if (const auto* stats = message->payloadAs<protocol::StreamStatsPayload>(); stats && arrived - started >= roundWarmUp) {
      encodeMs.push_back(stats->encodeMs);
      queueMs.push_back(stats->queueMs);
      sendMs.push_back(stats->sendMs);
      fps.push_back(stats->sentFPS);
    }
    auto* frame = std::get_if<protocol::VideoFramePayload>(&message->payload);
    if (!frame) continue;
    video->sendSealed(protocol::ProtocolMessage::videoAck({frame->sequence}));
    const bool counted = arrived - started >= roundWarmUp;
    decoding.decode(arrived, std::move(*frame), counted, true);
  }
  video->close();
  std::printf("STATS host round: encode %.1f ms, queue %.1f ms, send %.1f ms, %.0f fps (medians of its reports)\n",
              bench::median(encodeMs), bench::median(queueMs), bench::median(sendMs), bench::median(fps));
  encodeMs.clear();
  queueMs.clear();
  sendMs.clear();
  fps.clear();
  return decoding.finish();
}

// ffmpeg's grab times, one a picture in order, from its showinfo lines on
// stderr: with -copyts a picture keeps x11grab's stamp, the wall clock in
// microseconds when its grab began.
class GrabTimes {
 public:
  explicit GrabTimes(int fd) : fd_(fd), thread_([this] { read(); }) {}
  ~GrabTimes() {
    if (thread_.joinable()) thread_.join();
  }
  // Once ffmpeg has ended.
  std::vector<double> seconds() {
    if (thread_.joinable()) thread_.join();
    return seconds_;
  }

 private:
  void read() {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, std::size_t(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const auto line = pending.substr(0, end);
        const auto filter = line.find("Parsed_showinfo");
        const auto at = filter == std::string::npos ? filter : line.find(" pts:", filter);
        if (at == std::string::npos) continue;
        // In x11grab's time base, microseconds (pts_time is printed too coarsely).
        seconds_.push_back(std::strtod(line.c_str() + at + 5, nullptr) / 1e6);
      }
    }
    ::close(fd_);
  }

  int fd_;
  std::vector<double> seconds_;
  std::thread thread_;
};

double wallSecondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One round of ffmpeg on the same screen, its stream read from a pipe.
Samples ffmpegRound(const std::string& display, StampPainter& painter) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  // Room for a whole key frame, so each packet's one write arrives whole.
  ::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
  const std::string size = std::to_string(screenWidth) + "x" + std::to_string(screenHeight);
  // showinfo without checksums only reports each picture's stamp; it reads
  // no pixels.
  std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "info", "-nostats", "-nostdin", "-f", "x11grab",
                                "-draw_mouse", "1", "-framerate", "66", "-video_size", size, "-i", display,
                                "-copyts", "-vf", "showinfo=checksum=0",
                                "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "superfast", "-tune",
                                "zerolatency", "-pix_fmt", "yuv420p", "-b:v", "10M", "-maxrate", "15M", "-bufsize",
                                "15M", "-g", "120", "-bf", "0", "-threads", "4", "-flush_packets", "1", "-avioflags",
                                "direct", "-f", "h264", "pipe:1"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("ffmpeg", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  GrabTimes grabs(err[0]);
  // Per picture in stream order: when its bytes were in hand (wall clock),
  // and whether it is counted.
  std::vector<std::pair<double, bool>> arrivals;
  DecodingThread decoding(painter);
  std::vector<std::uint8_t> chunk(2 << 20);
  const auto started = Clock::now();
  bool configured = false;
  while (Clock::now() - started < roundLength) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, 1000) <= 0) continue;
    const ssize_t n = ::read(out[0], chunk.data(), chunk.size());
    const auto arrived = Clock::now();
    if (n <= 0) break;
    const double arrivedWall = wallSecondsNow();
    // Whole packets came; each picture begins with a first slice (or the
    // parameter sets before it).
    const auto nals = platform::h264::splitAnnexB(protocol::ByteView(chunk.data(), std::size_t(n)));
    std::vector<protocol::Bytes> units(1);
    for (auto nal : nals) {
      const int type = platform::h264::nalType(nal);
      const bool firstSlice = (type == 1 || type == 5) && nal.size() > 1 && (nal[1] & 0x80);
      const bool hasSlice = !units.back().empty() && [&] {
        for (auto inner : platform::h264::splitAnnexB(units.back())) {
          const int t = platform::h264::nalType(inner);
          if (t == 1 || t == 5) return true;
        }
        return false;
      }();
      if ((firstSlice || type == 7 || type == 9) && hasSlice) units.emplace_back();
      const std::uint8_t startCode[4] = {0, 0, 0, 1};
      units.back().insert(units.back().end(), startCode, startCode + 4);
      units.back().insert(units.back().end(), nal.begin(), nal.end());
    }
    for (const auto& unit : units) {
      if (unit.empty()) continue;
      auto split = platform::h264::splitAccessUnit(unit);
      if (split.sps && split.pps) {
        protocol::VideoConfigPayload config;
        config.width = screenWidth;
        config.height = screenHeight;
        config.sps = *split.sps;
        config.pps = *split.pps;
        decoding.configure(config);
        configured = true;
      }
      if (split.lengthPrefixed.empty()) continue;
      arrivals.emplace_back(arrivedWall, arrived - started >= roundWarmUp);
      if (!configured) continue;
      protocol::VideoFramePayload frame;
      frame.sampleData = std::move(split.lengthPrefixed);
      decoding.decode(arrived, std::move(frame), arrived - started >= roundWarmUp, false);
    }
  }
  ::kill(pid, SIGTERM);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  auto samples = decoding.finish();
  // Each grabbed picture is coded once and in order (no dropping, no
  // B-frames), so the n-th grab is the n-th picture.
  const auto grabbed = grabs.seconds();
  for (std::size_t i = 0; i < arrivals.size() && i < grabbed.size(); ++i)
    if (arrivals[i].second) samples.grabToPacket.push_back((arrivals[i].first - grabbed[i]) * 1e3);
  return samples;
}

}  // namespace

int main() {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    std::puts("SKIP glass_bench: ffmpeg is not installed");
    return 0;
  }
  testsupport::Xvfb xvfb({screenWidth, screenHeight});
  if (!xvfb.running()) {
    std::puts("SKIP glass_bench: Xvfb did not start");
    return 0;
  }
  // The window would cover part of the screen and draw its animation into
  // what is measured.
  bench::HostUnderTest host(xvfb.name(), bench::HostUnderTest::Window::none);
  if (!host.started() || !host.waitUntilListening()) {
    std::puts("SKIP glass_bench: the host did not start listening");
    return 0;
  }
  auto control = host.controlLink();
  if (!control) {
    std::puts("SKIP glass_bench: no control link");
    return 0;
  }
  struct Rate {
    std::string suffix;
    std::chrono::microseconds period;
    // Per round, then over the rounds.
    std::vector<double> packetRatios, decodedRatios, ourPacket, refPacket, ourDecoded, refDecoded, ourP95, refP95;
    std::vector<double> ageAtGrab, captureToSend, sendToArrival, ourDecode, refDecode, refGrabToPacket;
    int ourStamps = 0, refStamps = 0, ourPictures = 0, refPictures = 0, ourRepeats = 0, refRepeats = 0, ourTorn = 0,
        refTorn = 0, misread = 0;
  };
  // 21.3 ms is 1.41 of the 66/s grab's 15.15 ms and 1.28 of 60 Hz's 16.7 ms;
  // 6.3 ms is 0.42 and 0.38 of them.
  std::array<Rate, 2> rates{Rate{"", 21300us, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
                            Rate{"_fast_painter", 6300us, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}};
  auto append = [](std::vector<double>& to, const std::vector<double>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };

  constexpr int rounds = 5;
  for (int round = 0; round < rounds; ++round) {
    for (auto& rate : rates) {
      StampPainter painter(xvfb.name(), rate.period);
      std::this_thread::sleep_for(300ms);
      auto ours = hostRound(host, painter);
      auto reference = ffmpegRound(xvfb.name(), painter);
      rate.misread += ours.misread + reference.misread;
      rate.ourStamps += int(ours.glassToDecoded.size());
      rate.refStamps += int(reference.glassToDecoded.size());
      rate.ourPictures += ours.pictures;
      rate.refPictures += reference.pictures;
      rate.ourRepeats += ours.repeats;
      rate.refRepeats += reference.repeats;
      rate.ourTorn += ours.torn;
      rate.refTorn += reference.torn;
      if (ours.glassToDecoded.empty() || reference.glassToDecoded.empty()) continue;
      const double a = bench::median(ours.glassToPacket), b = bench::median(reference.glassToPacket);
      const double c = bench::median(ours.glassToDecoded), d = bench::median(reference.glassToDecoded);
      rate.ourPacket.push_back(a);
      rate.refPacket.push_back(b);
      rate.ourDecoded.push_back(c);
      rate.refDecoded.push_back(d);
      rate.ourP95.push_back(bench::percentile(ours.glassToDecoded, 0.95));
      rate.refP95.push_back(bench::percentile(reference.glassToDecoded, 0.95));
      rate.packetRatios.push_back(a / b);
      rate.decodedRatios.push_back(c / d);
      append(rate.ageAtGrab, ours.ageAtGrab);
      append(rate.captureToSend, ours.captureToSend);
      append(rate.sendToArrival, ours.sendToArrival);
      append(rate.ourDecode, ours.arrivalToDecoded);
      append(rate.refDecode, reference.arrivalToDecoded);
      append(rate.refGrabToPacket, reference.grabToPacket);
    }
  }
  for (auto& rate : rates) {
    const auto& n = rate.suffix;
    if (rate.packetRatios.empty()) {
      std::printf("SKIP glass_bench%s: no round had decoded stamps on both sides (misread %d)\n", n.c_str(),
                  rate.misread);
      continue;
    }
    std::printf("FIGURE painter_rate%s %.1f stamps a second\n", n.c_str(), 1e6 / double(rate.period.count()));
    std::printf("RATIO glass_to_packet_p50_1080p%s %.3f ours=%.4g ref=%.4g ms (lower is better)\n", n.c_str(),
                bench::median(rate.packetRatios), bench::median(rate.ourPacket), bench::median(rate.refPacket));
    std::printf("RATIO glass_to_decoded_p50_1080p%s %.3f ours=%.4g ref=%.4g ms (lower is better)\n", n.c_str(),
                bench::median(rate.decodedRatios), bench::median(rate.ourDecoded), bench::median(rate.refDecoded));
    bench::figure("glass_to_decoded_p95_ours" + n, bench::median(rate.ourP95), "ms");
    bench::figure("glass_to_decoded_p95_ref" + n, bench::median(rate.refP95), "ms");
    bench::figure("host_stamp_age_at_grab_p50" + n, bench::percentile(rate.ageAtGrab, 0.5), "ms");
    bench::figure("host_stamp_age_at_grab_p95" + n, bench::percentile(rate.ageAtGrab, 0.95), "ms");
    bench::figure("host_capture_to_send_p50" + n, bench::percentile(rate.captureToSend, 0.5), "ms");
    // The host's capture to send beside ffmpeg's grab to packet: the same
    // stretch, screen read to coded picture leaving, on both sides.
    if (!rate.refGrabToPacket.empty()) {
      const double ours = bench::percentile(rate.captureToSend, 0.5);
      const double ref = bench::percentile(rate.refGrabToPacket, 0.5);
      std::printf("RATIO capture_to_send_vs_ffmpeg_grab_to_packet_p50_1080p%s %.3f ours=%.4g ref=%.4g ms "
                  "(lower is better)\n",
                  n.c_str(), ref > 0 ? ours / ref : 0.0, ours, ref);
    }
    bench::figure("host_capture_to_send_p95" + n, bench::percentile(rate.captureToSend, 0.95), "ms");
    bench::figure("host_send_to_phone_p50" + n, bench::percentile(rate.sendToArrival, 0.5), "ms");
    bench::figure("decode_p50_ours" + n, bench::percentile(rate.ourDecode, 0.5), "ms");
    bench::figure("decode_p50_ref" + n, bench::percentile(rate.refDecode, 0.5), "ms");
    // A figure of its own: a picture is one moment of the screen, so the goal is none.
    auto percent = [](int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; };
    std::printf("FIGURE torn_pictures_percent%s %.2f ref=%.2f (ours %d of %d pictures, ffmpeg's %d of %d; goal 0)\n",
                n.c_str(), percent(rate.ourTorn, rate.ourPictures), percent(rate.refTorn, rate.refPictures),
                rate.ourTorn, rate.ourPictures, rate.refTorn, rate.refPictures);
    std::printf("FIGURE stamps_counted%s ours=%d ref=%d (pictures ours=%d ref=%d, repeating a stamp ours=%d ref=%d, "
                "torn ours=%d ref=%d, misread %d)\n",
                n.c_str(), rate.ourStamps, rate.refStamps, rate.ourPictures, rate.refPictures, rate.ourRepeats,
                rate.refRepeats, rate.ourTorn, rate.refTorn, rate.misread);
  }
  return 0;
}
