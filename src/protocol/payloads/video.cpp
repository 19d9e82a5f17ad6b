#include "protocol/payloads/video.hpp"

#include <algorithm>
#include <array>

#include "protocol/payloads/codec_support.hpp"

namespace protocol {
namespace {

using ViewerField = std::uint32_t ViewerReportPayload::*;

// Field order on the wire.
constexpr std::array<ViewerField, ViewerReportPayload::fieldCount> viewerFields = {
    &ViewerReportPayload::receivedFPS,      &ViewerReportPayload::renderedFPS,
    &ViewerReportPayload::receivedKbps,     &ViewerReportPayload::transitP50Ms,
    &ViewerReportPayload::transitP95Ms,     &ViewerReportPayload::arrivalP50Ms,
    &ViewerReportPayload::arrivalP95Ms,     &ViewerReportPayload::inputP50Ms,
    &ViewerReportPayload::inputP95Ms,       &ViewerReportPayload::maxFrameGapMs,
    &ViewerReportPayload::staleDropped,     &ViewerReportPayload::resyncs,
    &ViewerReportPayload::decodeFailures,   &ViewerReportPayload::stalls,
    &ViewerReportPayload::recovered,        &ViewerReportPayload::watchdogCloses,
    &ViewerReportPayload::longestSilenceMs, &ViewerReportPayload::lastRecoveryMs,
    &ViewerReportPayload::recoveryWindowMs, &ViewerReportPayload::roundTripMs,
    &ViewerReportPayload::retransmissionTimeoutMs, &ViewerReportPayload::network,
    &ViewerReportPayload::inputLate,
};

// The smallest display entry: id, width, height, main byte, empty name.
constexpr std::size_t minDisplayBytes = 4 + 4 + 4 + 1 + 2;

}  // namespace

void StreamStatsPayload::encode(Bytes& out) const {
  appendFloat32(out, captureFPS);
  appendFloat32(out, encodedFPS);
  appendFloat32(out, sentFPS);
  appendUInt32(out, droppedFrames);
  appendUInt32(out, keyFrames);
  appendUInt32(out, bitrateKbps);
  appendFloat32(out, encodeMs);
  appendFloat32(out, queueMs);
  appendFloat32(out, sendMs);
  appendUInt32(out, width);
  appendUInt32(out, height);
  appendUInt32(out, restarts);
}

CodecResult<StreamStatsPayload> StreamStatsPayload::decode(ByteReader& reader) {
  StreamStatsPayload payload;
  HOST_TRY(payload.captureFPS, reader.readFloat32());
  HOST_TRY(payload.encodedFPS, reader.readFloat32());
  HOST_TRY(payload.sentFPS, reader.readFloat32());
  HOST_TRY(payload.droppedFrames, reader.readUInt32());
  HOST_TRY(payload.keyFrames, reader.readUInt32());
  HOST_TRY(payload.bitrateKbps, reader.readUInt32());
  HOST_TRY(payload.encodeMs, reader.readFloat32());
  HOST_TRY(payload.queueMs, reader.readFloat32());
  HOST_TRY(payload.sendMs, reader.readFloat32());
  HOST_TRY(payload.width, reader.readUInt32());
  HOST_TRY(payload.height, reader.readUInt32());
  HOST_TRY(payload.restarts, reader.readUInt32());
  return payload;
}

void DisplayListPayload::encode(Bytes& out) const {
  const std::size_t count = std::min(displays.size(), maxDisplays);
  appendUInt8(out, static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& display = displays[i];
    appendUInt32(out, display.id);
    appendUInt32(out, display.width);
    appendUInt32(out, display.height);
    appendBool(out, display.isMain);
    appendLengthPrefixedString(out, display.name);
  }
}

CodecResult<DisplayListPayload> DisplayListPayload::decode(ByteReader& reader) {
  HOST_TRY(auto count, reader.readUInt8());
  DisplayListPayload payload;
  payload.displays.reserve(std::min<std::size_t>(count, reader.remaining() / minDisplayBytes));
  for (std::uint8_t i = 0; i < count; ++i) {
    DisplayDescriptor display;
    HOST_TRY(display.id, reader.readUInt32());
    HOST_TRY(display.width, reader.readUInt32());
    HOST_TRY(display.height, reader.readUInt32());
    HOST_TRY(display.isMain, reader.readBool());
    HOST_TRY(display.name, reader.readString());
    payload.displays.push_back(std::move(display));
  }
  return payload;
}

void ViewerReportPayload::encode(Bytes& out) const {
  appendUInt8(out, fieldCount);
  for (auto field : viewerFields) appendUInt32(out, this->*field);
}

CodecResult<ViewerReportPayload> ViewerReportPayload::decode(ByteReader& reader) {
  HOST_TRY(auto count, reader.readUInt8());
  // All values must be present, also those this host does not know.
  HOST_TRY(auto values, reader.readByteView(std::int64_t{count} * 4));
  ByteReader valueReader(values);
  ViewerReportPayload payload;
  for (std::size_t i = 0; i < count; ++i) {
    auto value = *valueReader.readUInt32();
    if (i < viewerFields.size()) payload.*viewerFields[i] = value;
  }
  return payload;
}

}  // namespace protocol
