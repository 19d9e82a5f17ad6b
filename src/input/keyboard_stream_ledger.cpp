/*
 * Sorts arriving items by their sequence within a stream. An admitted item raises the accepted
 * mark at once; the caller applies it and then records its outcome, which answers later copies of
 * the item. Old outcomes and the least recently used streams are dropped to bound the memory.
 */
#include "input/keyboard_stream_ledger.hpp"

#include <algorithm>

namespace input {

KeyboardStreamLedger::Admission KeyboardStreamLedger::admit(const protocol::KeyboardInputPayload& payload,
                                                            const protocol::Uuid& phone) {
  ++clock;
  Stream stream;
  if (auto p = streams.find(phone); p != streams.end())
    if (auto s = p->second.find(payload.stream); s != p->second.end()) stream = s->second;

  const std::uint64_t s = payload.sequence;
  Admission admission = Ignore{};
  if (auto stored = stream.answers.find(s); stored != stream.answers.end()) {
    admission = Answer{stored->second};
  } else if (s - 1 >= stream.accepted) {  // s > accepted, or s = 0 (wraps)
    // With 7 accepted, 8 proceeds, while 10 is answered with a gap naming 8. An item up to 7
    // without a stored outcome is ignored while it is within the window.
    if (s == stream.accepted + 1) {
      admission = Proceed{};
      stream.accepted = s;
    } else {
      admission = Answer{protocol::KeyboardAckPayload::Gap{stream.accepted + 1}};
    }
  } else if (stream.accepted - s >= answerWindow) {
    admission = Answer{protocol::KeyboardAckPayload::Gap{stream.accepted + 1}};
  }
  stream.used = clock;
  store(phone, payload.stream, std::move(stream));
  return admission;
}

void KeyboardStreamLedger::recordAnswer(const protocol::KeyboardInputPayload& payload, const protocol::Uuid& phone,
                                        const Outcome& outcome) {
  auto p = streams.find(phone);
  // A stream evicted since its admission is not recreated.
  if (p == streams.end()) return;
  auto s = p->second.find(payload.stream);
  if (s == p->second.end()) return;
  Stream stream = s->second;
  stream.answers[payload.sequence] = outcome;
  // Recording 513 drops the outcome of 1.
  if (payload.sequence > answerWindow) stream.answers.erase(payload.sequence - answerWindow);
  store(phone, payload.stream, std::move(stream));
}

void KeyboardStreamLedger::store(const protocol::Uuid& phone, const protocol::Uuid& stream, Stream value) {
  auto& phoneStreams = streams[phone];
  phoneStreams[stream] = std::move(value);
  while (phoneStreams.size() > maxStreamsPerPhone) {
    // The stream just admitted carries the highest clock value, so it is not the one evicted.
    auto oldest = std::min_element(phoneStreams.begin(), phoneStreams.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    phoneStreams.erase(oldest);
  }
}

}  // namespace input
