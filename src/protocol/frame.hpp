#pragma once
// Cuts a link's byte stream into frames: a u32 length L, then L bytes of
// body (category byte, type byte, payload).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/message.hpp"

namespace protocol {

inline constexpr std::uint32_t minFrameLength = 2;
inline constexpr std::uint32_t maxFrameLength = 16 * 1024 * 1024;

// FrameParser::FrameError: one case, `frameTooLarge`, with the declared length.
struct FrameError {
  enum class Kind { frameTooLarge };
  Kind kind = Kind::frameTooLarge;
  std::int64_t length = 0;
  bool operator==(const FrameError&) const = default;
};

// Owned by one link and fed what it receives. A frame that does not decode is
// dropped without a word; only an oversized length is an error, after which
// the link must end (the parser keeps the offending header at its front).
//
// Bytes are copied once, into the frame they belong to, and a frame that is
// still arriving can be read straight into place (bodySpace, commit). A
// sealed record's ciphertext lands in the record's own buffer.
class FrameParser {
 public:
  using Messages = std::vector<ProtocolMessage>;
  std::expected<Messages, FrameError> append(ByteView received);

  // Room for up to `most` more bytes of the frame under way, when at least
  // `least` of it are still to come; empty otherwise. Every non-empty
  // space must be followed by commit() with the count actually written.
  std::span<std::uint8_t> bodySpace(std::size_t least, std::size_t most);
  Messages commit(std::size_t written);

  std::size_t bufferedByteCount() const;

 private:
  // u32 length, then the body's first bytes as far as a sealed record's
  // head: category, type, counter, data length.
  static constexpr std::size_t headLength = 4 + 2 + 8 + 4;
  enum class Stage { length, head, body, sealed };

  void startBody(Stage stage);
  void finishFrame(Messages& out);
  void fill(const std::uint8_t* bytes, std::size_t count);
  std::size_t bodyRemaining() const { return bodyLength_ - filled_; }

  Stage stage_ = Stage::length;
  std::array<std::uint8_t, headLength> head_{};
  std::size_t headFilled_ = 0;
  std::uint32_t length_ = 0;
  // The whole body (Stage::body), or a sealed record's combined bytes
  // (Stage::sealed): `filled_` bytes received, then room cleared for a read
  // into place.
  Bytes body_;
  std::size_t filled_ = 0;
  std::size_t bodyLength_ = 0;
  std::size_t spaceSize_ = 0;
  std::optional<FrameError> failed_;
  Bytes rejected_;
};

}  // namespace protocol
