#pragma once
// File category payloads: uploads, downloads and the receiver's answers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/uuid.hpp"

namespace protocol {

inline constexpr std::size_t sha256DigestBytes = 32;

struct FileOfferPayload {
  static constexpr std::uint8_t optionWantsProgress = 0x01;

  Uuid transferID;
  std::string filename;
  std::uint64_t fileSize = 0;
  std::uint8_t options = 0;  // trailing byte, written only when not 0

  bool operator==(const FileOfferPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<FileOfferPayload> decode(ByteReader& reader);
};

// A chunk read where its bytes lie: `data` points into the decoded body,
// which must outlive it. Reads exactly what FileChunkPayload reads.
struct FileChunkView {
  Uuid transferID;
  std::uint64_t offset = 0;
  ByteView data;

  static CodecResult<FileChunkView> decode(ByteReader& reader);
};

struct FileChunkPayload {
  Uuid transferID;
  std::uint64_t offset = 0;
  Bytes data;

  bool operator==(const FileChunkPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<FileChunkPayload> decode(ByteReader& reader);
};

struct FileCompletePayload {
  Uuid transferID;
  // Written only when exactly 32 bytes long; read only when 32 bytes remain.
  std::optional<Bytes> sha256;

  bool operator==(const FileCompletePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<FileCompletePayload> decode(ByteReader& reader);
};

struct FileRequestPayload {
  Uuid requestID;

  bool operator==(const FileRequestPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<FileRequestPayload> decode(ByteReader& reader);
};

struct FileRequestEndedPayload {
  enum class Reason : std::uint8_t { cancelledOnMac = 1, unavailable = 2, busy = 3, failed = 4 };

  Uuid requestID;
  Reason reason = Reason::failed;

  bool operator==(const FileRequestEndedPayload&) const = default;
  void encode(Bytes& out) const;
  // An unknown reason byte reads as `failed`.
  static CodecResult<FileRequestEndedPayload> decode(ByteReader& reader);
};

// Bytes 1 to 4 give a reason, any other byte none. The quality profile byte
// shares this mapping.
std::optional<FileRequestEndedPayload::Reason> fileRequestEndedReasonFromWireByte(std::uint8_t byte);
inline std::uint8_t wireByte(FileRequestEndedPayload::Reason reason) { return static_cast<std::uint8_t>(reason); }

struct FileReceivedPayload {
  Uuid transferID;
  std::uint64_t bytesWritten = 0;
  std::string savedName;
  std::optional<Bytes> sha256;  // same rule as FileCompletePayload

  bool operator==(const FileReceivedPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<FileReceivedPayload> decode(ByteReader& reader);
};

struct FileRejectedPayload {
  enum class Reason : std::uint8_t {
    tooLarge = 1,
    noSpace = 2,
    writeFailed = 3,
    badOffset = 4,
    sizeMismatch = 5,
    timedOut = 6,
    notAllowed = 7,
    contentMismatch = 8,
  };

  Uuid transferID;
  std::uint8_t reasonCode = 0;  // the byte as it arrived, whatever its value
  std::string message;

  bool operator==(const FileRejectedPayload&) const = default;
  void encode(Bytes& out) const;
  // `message` is read only when at least 2 bytes remain, else it is empty.
  static CodecResult<FileRejectedPayload> decode(ByteReader& reader);
};

inline std::uint8_t wireByte(FileRejectedPayload::Reason reason) { return static_cast<std::uint8_t>(reason); }
// The text the Mac sends with each refusal.
std::string_view fileRejectedMessage(FileRejectedPayload::Reason reason);

struct FileProgressPayload {
  Uuid transferID;
  std::uint64_t bytesWritten = 0;

  bool operator==(const FileProgressPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<FileProgressPayload> decode(ByteReader& reader);
};

}  // namespace protocol
