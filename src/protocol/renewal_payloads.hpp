#pragma once
// A connected phone's fresh account assertion and the Mac's answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"

namespace protocol {

struct AccountAssertionRenewalPayload {
  static constexpr std::size_t maxTokenBytes = 4096;

  Bytes token;  // the assertion token's UTF-8 bytes; a secret

  bool operator==(const AccountAssertionRenewalPayload&) const = default;
  void encode(Bytes& out) const;
  // A token of 0 or more than 4,096 bytes is outOfBounds.
  static CodecResult<AccountAssertionRenewalPayload> decode(ByteReader& reader);
};

struct AccountAssertionRenewedPayload {
  bool accepted = false;
  std::uint64_t expires = 0;          // Unix seconds; 0 when refused or unknown
  std::optional<std::string> reason;  // the refusal's wire code

  bool operator==(const AccountAssertionRenewedPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<AccountAssertionRenewedPayload> decode(ByteReader& reader);
};

}  // namespace protocol
