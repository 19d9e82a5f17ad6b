#pragma once
// Cuts a link's byte stream into frames: a u32 length L, then L bytes of
// body (category byte, type byte, payload).
#include <cstddef>
#include <cstdint>
#include <expected>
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
class FrameParser {
 public:
  std::expected<std::vector<ProtocolMessage>, FrameError> append(ByteView received);

  std::size_t bufferedByteCount() const { return buffer_.size(); }

 private:
  Bytes buffer_;
};

// A u32 length, then the body. A body too long for the u32 (over 4 GiB)
// cannot be framed; the result is then empty and nothing should be sent.
Bytes encodeFrame(ByteView body);

}  // namespace protocol
