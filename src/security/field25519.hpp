#pragma once
// Arithmetic modulo p = 2^255 - 19, only as much as turning an Edwards y into
// the Montgomery u = (1 + y) / (1 - y) needs: X25519 public keys are made by
// libsodium's fixed-base Edwards multiplication, which is about twice as fast
// as its Montgomery ladder, and mapped across here.
//
// Five 51-bit limbs, little end first. Every operation returns limbs below
// 2^52 (carried), whatever limbs below 2^52 it was given, and none branches or
// indexes on the values: the same sequence of instructions for every input.
// Internal to the security library (and its tests).
#include <cstdint>

namespace security::crypto::field25519 {

struct Element {
  std::uint64_t limb[5];
};

// The low 255 bits of a 32-byte little-endian number (the top bit is
// dropped); values from p to 2^255 - 1 are accepted and reduced later.
Element fromBytes(const std::uint8_t bytes[32]);
// The canonical encoding: fully reduced, below p.
void toBytes(std::uint8_t out[32], const Element& element);

Element add(const Element& a, const Element& b);
Element sub(const Element& a, const Element& b);
Element mul(const Element& a, const Element& b);
Element square(const Element& a);
// a^(p-2), which is 1/a for a not zero, and 0 for zero.
Element invert(const Element& a);

// The Montgomery u-coordinate of the Edwards point whose 32-byte encoding is
// given (y, with x's sign in the top bit, which is ignored).
void montgomeryUFromEdwards(std::uint8_t u[32], const std::uint8_t edwards[32]);

}  // namespace security::crypto::field25519
