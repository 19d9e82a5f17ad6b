#pragma once
// A span of video the test phone watches on an open link, with what the host
// spent on it: its CPU time (user and system, from /proc) and the wall time.
#include <sys/types.h>

#include <chrono>

#include "host_child.hpp"
#include "support/phone/video_decoder.hpp"
#include "support/phone/video_watch.hpp"

namespace bench {

struct WatchedSpan {
  phone::WatchedVideo video;
  double hostCpuSeconds = 0;
  double wallSeconds = 0;
};

// Watches `link` for `span` past the pictures it already showed (`decoder`
// is configured), reading the CPU time of the host `host` before and after.
inline WatchedSpan watchSpan(phone::TestPhone& link, phone::VideoDecoder& decoder, pid_t host,
                             std::chrono::milliseconds span) {
  WatchedSpan watched;
  watched.video.configured = true;
  const double before = cpuSeconds(host);
  const auto start = std::chrono::steady_clock::now();
  phone::watchVideo(link, decoder, watched.video, span);
  watched.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  watched.hostCpuSeconds = cpuSeconds(host) - before;
  return watched;
}

}  // namespace bench
