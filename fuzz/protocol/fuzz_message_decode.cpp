// ProtocolMessage::decode on a whole body, as for each opened envelope; the
// in-place file chunk reader agrees with it on every body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "check_reencoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const protocol::ByteView body(data, size);
  auto message = protocol::ProtocolMessage::decode(body);
  if (message) protocol::fuzzing::checkReencoding(*message);
  const auto view = protocol::ProtocolMessage::decodeFileChunkView(body);
  const auto* chunk = message ? message->payloadAs<protocol::FileChunkPayload>() : nullptr;
  const bool isChunk = chunk && message->kind == protocol::MessageKind::fileChunk;
  if (view.has_value() != isChunk) std::abort();
  if (view && (view->transferID != chunk->transferID || view->offset != chunk->offset ||
               !std::equal(view->data.begin(), view->data.end(), chunk->data.begin(), chunk->data.end())))
    std::abort();
  return 0;
}
