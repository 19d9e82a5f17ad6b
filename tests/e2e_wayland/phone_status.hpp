#pragma once
// What the test phone hears in the Wayland end-to-end tests.
#include <chrono>
#include <functional>
#include <optional>

#include "support/phone/test_phone.hpp"

namespace e2e_wayland {

// The next status on `phone` that satisfies `wanted`, within `limit`.
inline std::optional<protocol::MacStatusPayload> statusWhen(
    phone::TestPhone& phone, const std::function<bool(const protocol::MacStatusPayload&)>& wanted,
    std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto message = phone.receiveSealed(std::chrono::milliseconds(500));
    if (!message || message->kind != protocol::MessageKind::macStatus) continue;
    auto status = message->payloadAs<protocol::MacStatusPayload>();
    if (status && wanted(*status)) return *status;
  }
  return std::nullopt;
}

}  // namespace e2e_wayland
