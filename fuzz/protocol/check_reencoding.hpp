#pragma once
#include <cstdio>
#include <cstdlib>

#include "protocol/message.hpp"

namespace protocol::fuzzing {

// A decoded message must encode to a body that decodes again, and that
// second decoding must encode to the same bytes. Bytes are compared rather
// than values, since a NaN coordinate never equals itself.
inline void checkReencoding(const ProtocolMessage& message) {
  auto body = message.encodedBody();
  auto again = ProtocolMessage::decode(body);
  if (!again) {
    std::fprintf(stderr, "re-encoded %s does not decode: %s\n", describe(message.kind), describe(again.error()).c_str());
    std::abort();
  }
  if (again->kind != message.kind || again->encodedBody() != body) {
    std::fprintf(stderr, "re-encoded %s is not stable\n", describe(message.kind));
    std::abort();
  }
}

}  // namespace protocol::fuzzing
