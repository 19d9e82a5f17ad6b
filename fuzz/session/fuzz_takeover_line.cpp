// Agent lines a phone sends on its control link, as the session reads them
// to keep a replaced connection's late takeover line from undoing a newer
// one: any text, including JSON that is deep, huge or not JSON at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/takeover_order.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const bool takeover = session::TakeoverOrder::isTakeoverLine(line);
  const auto phone = protocol::Uuid::random();
  const auto older = protocol::Uuid::random();
  const auto newer = protocol::Uuid::random();
  session::TakeoverOrder order;
  // Nothing carried yet: never superseded.
  if (order.isLateSuperseded(line, phone, newer)) std::abort();
  order.note(phone, newer);
  // The current connection already carried one: a takeover line from it is late,
  // anything else never is; another phone's lines are never affected.
  if (order.isLateSuperseded(line, phone, newer) != takeover) std::abort();
  if (order.isLateSuperseded(line, protocol::Uuid::random(), older)) std::abort();
  return 0;
}
