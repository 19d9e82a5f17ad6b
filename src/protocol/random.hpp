#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace protocol {

// Fills `out` from the kernel's cryptographically secure source. A failing
// source stops the process: returning predictable bytes would be worse.
void secureRandomFill(std::span<std::uint8_t> out);

// 32 fresh secure random bytes.
std::array<std::uint8_t, 32> randomBytes();

}  // namespace protocol
