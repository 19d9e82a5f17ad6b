#pragma once
// The video code counts time in bare nanoseconds.
#include <cstdint>

namespace video::testing {

inline constexpr std::uint64_t ms = 1'000'000;
inline constexpr std::uint64_t sec = 1'000'000'000;

}  // namespace video::testing
