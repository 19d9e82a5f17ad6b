#include "protocol/frame.hpp"

namespace protocol {

std::expected<std::vector<ProtocolMessage>, FrameError> FrameParser::append(ByteView received) {
  buffer_.insert(buffer_.end(), received.begin(), received.end());
  std::vector<ProtocolMessage> messages;
  std::size_t consumed = 0;
  while (buffer_.size() - consumed >= 4) {
    const std::uint8_t* header = buffer_.data() + consumed;
    std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                           (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (length < minFrameLength) {
      // Not a frame: whatever is buffered goes with it, and the next bytes
      // received start a new frame.
      buffer_.clear();
      return messages;
    }
    if (length > maxFrameLength) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
      return std::unexpected(FrameError{FrameError::Kind::frameTooLarge, static_cast<std::int64_t>(length)});
    }
    if (buffer_.size() - consumed - 4 < length) break;

    ByteView body(header + 4, length);
    consumed += 4 + static_cast<std::size_t>(length);
    auto category = messageCategoryFromWireByte(body[0]);
    if (!category) continue;
    auto message = ProtocolMessage::decodePayload(*category, body[1], body.subspan(2));
    if (message) messages.push_back(std::move(*message));
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
  return messages;
}

Bytes encodeFrame(ByteView body) {
  Bytes frame;
  if (body.size() > 0xFFFFFFFFull) return frame;
  frame.reserve(4 + body.size());
  appendUInt32(frame, static_cast<std::uint32_t>(body.size()));
  appendRaw(frame, body);
  return frame;
}

}  // namespace protocol
