#pragma once
// Bookkeeping of the phones' keyboard streams: whether an arriving item is
// new and in order, a repeat to answer from the stored outcome, or a gap.
#include <cstdint>
#include <map>
#include <variant>

#include "protocol/payloads/keyboard.hpp"
#include "protocol/uuid.hpp"

namespace input {

class KeyboardStreamLedger {
 public:
  static constexpr std::size_t maxStreamsPerPhone = 4;
  static constexpr std::uint64_t answerWindow = 512;

  using Outcome = protocol::KeyboardAckPayload::Outcome;

  struct Stream {
    std::uint64_t accepted = 0;                 // highest sequence admitted in order
    std::map<std::uint64_t, Outcome> answers;   // outcomes sent, by sequence
    std::uint64_t used = 0;                     // `clock` at the last admit
    bool operator==(const Stream&) const = default;
  };

  // Answer with the outcome and do not apply.
  struct Answer {
    Outcome outcome;
    bool operator==(const Answer&) const = default;
  };
  // Apply the item.
  struct Proceed {
    bool operator==(const Proceed&) const = default;
  };
  // Send nothing, apply nothing.
  struct Ignore {
    bool operator==(const Ignore&) const = default;
  };
  using Admission = std::variant<Answer, Proceed, Ignore>;

  Admission admit(const protocol::KeyboardInputPayload& payload, const protocol::Uuid& phone);
  void recordAnswer(const protocol::KeyboardInputPayload& payload, const protocol::Uuid& phone,
                    const Outcome& outcome);

  bool operator==(const KeyboardStreamLedger&) const = default;

  std::map<protocol::Uuid, std::map<protocol::Uuid, Stream>> streams;
  std::uint64_t clock = 0;  // counts admit calls

 private:
  void store(const protocol::Uuid& phone, const protocol::Uuid& stream, Stream value);
};

}  // namespace input
