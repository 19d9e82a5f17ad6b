#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace protocol {

// Fills `out` from the kernel's cryptographically secure source; small
// draws come from a per-thread pool of one larger draw, each byte handed out
// once, and a forked child never shares its parent's pool. A failing source
// stops the process: returning predictable bytes would be worse.
void secureRandomFill(std::span<std::uint8_t> out);

// 32 fresh secure random bytes.
std::array<std::uint8_t, 32> randomBytes();

}  // namespace protocol
