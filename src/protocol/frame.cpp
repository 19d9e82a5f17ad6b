/*
 * Rebuilds messages from bytes that may be split anywhere, keeping a partial frame between calls.
 * Four bytes give the length; a frame long enough to be a sealed record has its next fourteen
 * gathered as well, to settle where its body begins. Bytes arrive through append() or, once a body
 * is under way, through bodySpace() and then commit(). Both paths advance one fill count and end
 * in finishFrame(), which resets for the next length. An oversized length stops the parser for
 * good.
 */
#include "protocol/frame.hpp"

#include <algorithm>

namespace protocol {

namespace {
std::uint32_t readBigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
std::uint64_t readBigEndian64(const std::uint8_t* p) {
  return (std::uint64_t{readBigEndian32(p)} << 32) | readBigEndian32(p + 4);
}
}  // namespace

std::size_t FrameParser::bufferedByteCount() const {
  if (failed_) return rejected_.size();
  switch (stage_) {
    case Stage::length:
    case Stage::head: return headFilled_;
    // Body bytes first gathered in head_ were copied into body_, so only the length field is
    // added.
    case Stage::body: return 4 + filled_;
    case Stage::sealed: return headLength + filled_;
  }
  return 0;
}

void FrameParser::startBody(Stage stage) {
  stage_ = stage;
  // A sealed record's body leaves out the 14 head bytes after the length: a length of 100 leaves
  // 86.
  bodyLength_ = stage == Stage::sealed ? length_ - (headLength - 4) : length_;
  body_ = Bytes();
  // Address space only: pages are touched as the bytes arrive.
  body_.reserve(bodyLength_);
  if (stage == Stage::body && headFilled_ > 4) body_.assign(head_.begin() + 4, head_.begin() + std::ptrdiff_t(headFilled_));
  filled_ = body_.size();
}

void FrameParser::fill(const std::uint8_t* bytes, std::size_t count) {
  // Room made for a read into place and not filled by it is filled first.
  const std::size_t room = std::min(count, body_.size() - filled_);
  std::copy_n(bytes, room, body_.data() + filled_);
  body_.insert(body_.end(), bytes + room, bytes + count);
  filled_ += count;
}

void FrameParser::finishFrame(Messages& out) {
  if (stage_ == Stage::sealed) {
    out.push_back(ProtocolMessage::secureEnvelope(SealedPayload{readBigEndian64(head_.data() + 6), std::move(body_)}));
  } else if (auto category = messageCategoryFromWireByte(body_[0])) {
    auto message = ProtocolMessage::decodePayload(*category, body_[1], ByteView(body_).subspan(2));
    if (message) out.push_back(std::move(*message));
  }
  body_ = Bytes();
  filled_ = 0;
  stage_ = Stage::length;
  headFilled_ = 0;
}

std::expected<FrameParser::Messages, FrameError> FrameParser::append(ByteView received) {
  if (failed_) {
    rejected_.insert(rejected_.end(), received.begin(), received.end());
    return std::unexpected(*failed_);
  }
  Messages messages;
  std::size_t at = 0;
  while (at < received.size()) {
    if (stage_ == Stage::length || stage_ == Stage::head) {
      // headFilled_ is still 4 on entering Stage::head, so 14 more are wanted there.
      const std::size_t want = (stage_ == Stage::length ? 4 : headLength) - headFilled_;
      const std::size_t take = std::min(want, received.size() - at);
      std::copy_n(received.data() + at, take, head_.data() + headFilled_);
      headFilled_ += take;
      at += take;
      if (take < want) break;
      if (stage_ == Stage::length) {
        length_ = readBigEndian32(head_.data());
        if (length_ < minFrameLength) {
          // Not a frame: whatever is buffered goes with it, and the next
          // bytes received start a new frame.
          headFilled_ = 0;
          return messages;
        }
        if (length_ > maxFrameLength) {
          failed_ = FrameError{FrameError::Kind::frameTooLarge, static_cast<std::int64_t>(length_)};
          rejected_.assign(head_.begin(), head_.begin() + 4);
          rejected_.insert(rejected_.end(), received.begin() + std::ptrdiff_t(at), received.end());
          return std::unexpected(*failed_);
        }
        if (length_ >= headLength - 4) {
          stage_ = Stage::head;
          continue;
        }
        startBody(Stage::body);
      } else {
        const auto category = messageCategoryFromWireByte(head_[4]);
        // A record whose inner data length disagrees with the frame length takes the ordinary path
        // through decodePayload.
        const bool sealed = category && messageKindFor(*category, head_[5]) == MessageKind::secureEnvelope &&
                            readBigEndian32(head_.data() + 14) == length_ - (headLength - 4);
        startBody(sealed ? Stage::sealed : Stage::body);
      }
    }
    // Reached in the same pass even with no input left, so a frame of length 14, complete with its
    // head, finishes at once.
    const std::size_t take = std::min(bodyRemaining(), received.size() - at);
    fill(received.data() + at, take);
    at += take;
    if (bodyRemaining() == 0) finishFrame(messages);
  }
  return messages;
}

std::span<std::uint8_t> FrameParser::bodySpace(std::size_t least, std::size_t most) {
  if (failed_ || (stage_ != Stage::body && stage_ != Stage::sealed) || bodyRemaining() < least || most == 0) return {};
  // Never reaches past this frame, so the next frame's length cannot land in body_.
  spaceSize_ = std::min(bodyRemaining(), most);
  // Room a read left unfilled stays for the next one, so that no byte is
  // cleared twice.
  if (body_.size() < filled_ + spaceSize_) body_.resize(filled_ + spaceSize_);
  return {body_.data() + filled_, spaceSize_};
}

// Call only after a non-empty bodySpace(): nothing left to come is taken as a complete body
// without looking at the stage. A count above the space offered is clamped, and the result is
// empty while the frame is incomplete or when it does not decode.
FrameParser::Messages FrameParser::commit(std::size_t written) {
  filled_ += std::min(written, spaceSize_);
  spaceSize_ = 0;
  Messages messages;
  if (bodyRemaining() == 0) finishFrame(messages);
  return messages;
}

}  // namespace protocol
