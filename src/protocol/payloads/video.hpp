#pragma once
// Video category payloads with codecs of their own: stream statistics, the
// display list and the phone's viewer report.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"

namespace protocol {

// Twelve 4-byte words; the float fields travel as their bit patterns.
struct StreamStatsPayload {
  float captureFPS = 0;
  float encodedFPS = 0;
  float sentFPS = 0;
  std::uint32_t droppedFrames = 0;
  std::uint32_t keyFrames = 0;
  std::uint32_t bitrateKbps = 0;
  float encodeMs = 0;
  float queueMs = 0;
  float sendMs = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t restarts = 0;

  bool operator==(const StreamStatsPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<StreamStatsPayload> decode(ByteReader& reader);
};

struct DisplayDescriptor {
  std::uint32_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool isMain = false;
  std::string name;
  bool operator==(const DisplayDescriptor&) const = default;
};

struct DisplayListPayload {
  static constexpr std::size_t maxDisplays = 255;

  std::vector<DisplayDescriptor> displays;

  bool operator==(const DisplayListPayload&) const = default;
  // Writes at most the first 255 displays, so the count byte always matches.
  void encode(Bytes& out) const;
  static CodecResult<DisplayListPayload> decode(ByteReader& reader);
};

struct ViewerReportPayload {
  static constexpr std::uint8_t fieldCount = 23;

  std::uint32_t receivedFPS = 0;
  std::uint32_t renderedFPS = 0;
  std::uint32_t receivedKbps = 0;
  std::uint32_t transitP50Ms = 0;
  std::uint32_t transitP95Ms = 0;
  std::uint32_t arrivalP50Ms = 0;
  std::uint32_t arrivalP95Ms = 0;
  std::uint32_t inputP50Ms = 0;
  std::uint32_t inputP95Ms = 0;
  std::uint32_t maxFrameGapMs = 0;
  std::uint32_t staleDropped = 0;
  std::uint32_t resyncs = 0;
  std::uint32_t decodeFailures = 0;
  std::uint32_t stalls = 0;
  std::uint32_t recovered = 0;
  std::uint32_t watchdogCloses = 0;
  std::uint32_t longestSilenceMs = 0;
  std::uint32_t lastRecoveryMs = 0;
  std::uint32_t recoveryWindowMs = 0;
  std::uint32_t roundTripMs = 0;
  std::uint32_t retransmissionTimeoutMs = 0;
  std::uint32_t network = 0;  // 1 Wi-Fi, 2 cellular, 3 other
  std::uint32_t inputLate = 0;

  bool operator==(const ViewerReportPayload&) const = default;
  void encode(Bytes& out) const;
  // Tolerant of phones that know fewer or more fields: missing ones are 0,
  // extra ones are read and ignored.
  static CodecResult<ViewerReportPayload> decode(ByteReader& reader);
};

}  // namespace protocol
