/*
 * Recognises takeover lines by parsing them as JSON, and finds late ones by comparing the
 * connection last noted for a device with its current one.
 */
#include "session/takeover_order.hpp"

#include <nlohmann/json.hpp>

namespace session {

bool TakeoverOrder::isTakeoverLine(std::string_view line) {
  auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return false;
  auto type = json.find("type");
  if (type == json.end() || !type->is_string()) return false;
  const auto& text = type->get_ref<const std::string&>();
  return text == "takeover.start" || text == "takeover.end";
}

bool TakeoverOrder::isLateSuperseded(std::string_view line, const protocol::Uuid& device,
                                     const protocol::Uuid& current) const {
  auto found = carried.find(device);
  // The map lookup comes first, so a line is parsed only when the connections match.
  return found != carried.end() && found->second == current && isTakeoverLine(line);
}

}  // namespace session
