// ProtocolMessage::decode on a whole body, as for each opened envelope.
#include <cstddef>
#include <cstdint>

#include "check_reencoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = protocol::ProtocolMessage::decode(protocol::ByteView(data, size));
  if (message) protocol::fuzzing::checkReencoding(*message);
  return 0;
}
