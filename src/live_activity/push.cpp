#include "live_activity/push.hpp"

#include <nlohmann/json.hpp>

namespace live_activity {

namespace {

// The phone decodes the content with a decoder that expects "/" escaped, as
// its own encoder writes it. A '/' byte never occurs inside a multi-byte
// UTF-8 sequence, and outside strings JSON has none, so every one is a
// character of a string.
std::string escapingSlashes(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 8);
  for (char c : json) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string_view rawValue(LiveActivityPush::Event event) {
  return event == LiveActivityPush::Event::end ? "end" : "update";
}

std::string tokenText(protocol::ByteView token) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(token.size() * 2);
  for (auto byte : token) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

std::expected<std::string, presentation::TaskActivityContentError> LiveActivityPush::body(
    const protocol::LiveActivityTokenPayload& token) const {
  auto content = this->content.encode();
  if (!content) return std::unexpected(content.error());

  // nlohmann::json keeps object members in a std::map: sorted by their
  // bytes, which for these ASCII names is code-point order.
  nlohmann::json envelope = nlohmann::json::object();
  envelope["token"] = tokenText(token.token);
  envelope["environment"] =
      token.environment == protocol::LiveActivityTokenPayload::Environment::production ? "production" : "development";
  envelope["bundle_id"] = token.bundleID;
  envelope["event"] = rawValue(event);
  envelope["timestamp"] = timestamp;
  if (staleDate) envelope["stale_date"] = *staleDate;
  if (dismissalDate) envelope["dismissal_date"] = *dismissalDate;
  if (alert) envelope["alert"] = {{"title", alertTitle}, {"body", presentation::title(state)}};
  // A bundle identifier from the phone may not be UTF-8; replace rather
  // than throw.
  const auto envelopeText = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::string out = "{\"content_state\":";
  out += escapingSlashes(*content);
  out += ',';
  out.append(envelopeText, 1);
  return out;
}

}  // namespace live_activity
