#include "security/field25519.hpp"

#include <cstring>

namespace security::crypto::field25519 {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t mask51 = (std::uint64_t(1) << 51) - 1;

std::uint64_t load64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void store64(std::uint8_t* bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = std::uint8_t(value >> (8 * i));
}

// One pass of carries, the top limb's carry folded back into the bottom one
// times 19 (2^255 = 19 mod p). Sums below 2^112 come out with limb 1 below
// 2^51 + 2^15 and the others below 2^51.
Element carried(Wide t0, Wide t1, Wide t2, Wide t3, Wide t4) {
  t1 += t0 >> 51;
  t2 += t1 >> 51;
  t3 += t2 >> 51;
  t4 += t3 >> 51;
  t0 = (t0 & mask51) + 19 * (t4 >> 51);
  t1 = (t1 & mask51) + (t0 >> 51);
  return {{std::uint64_t(t0 & mask51), std::uint64_t(t1), std::uint64_t(t2 & mask51), std::uint64_t(t3 & mask51),
           std::uint64_t(t4 & mask51)}};
}

Element squareTimes(Element a, int times) {
  for (int i = 0; i < times; ++i) a = square(a);
  return a;
}

}  // namespace

Element fromBytes(const std::uint8_t bytes[32]) {
  // Limb i holds bits 51i to 51i + 50.
  return {{load64(bytes) & mask51, (load64(bytes + 6) >> 3) & mask51, (load64(bytes + 12) >> 6) & mask51,
           (load64(bytes + 19) >> 1) & mask51, (load64(bytes + 24) >> 12) & mask51}};
}

void toBytes(std::uint8_t out[32], const Element& element) {
  // Below 2^255 + 2^66 after one pass, so less than 2p: the value minus p
  // is taken exactly when value + 19 reaches 2^255, which the carry chain of
  // value + 19 tells without a branch.
  Element h = carried(element.limb[0], element.limb[1], element.limb[2], element.limb[3], element.limb[4]);
  std::uint64_t q = (h.limb[0] + 19) >> 51;
  q = (h.limb[1] + q) >> 51;
  q = (h.limb[2] + q) >> 51;
  q = (h.limb[3] + q) >> 51;
  q = (h.limb[4] + q) >> 51;
  // Add 19q and drop bit 255 (which is q): subtracts q·p.
  h.limb[0] += 19 * q;
  h.limb[1] += h.limb[0] >> 51;
  h.limb[0] &= mask51;
  h.limb[2] += h.limb[1] >> 51;
  h.limb[1] &= mask51;
  h.limb[3] += h.limb[2] >> 51;
  h.limb[2] &= mask51;
  h.limb[4] += h.limb[3] >> 51;
  h.limb[3] &= mask51;
  h.limb[4] &= mask51;
  store64(out, h.limb[0] | (h.limb[1] << 51));
  store64(out + 8, (h.limb[1] >> 13) | (h.limb[2] << 38));
  store64(out + 16, (h.limb[2] >> 26) | (h.limb[3] << 25));
  store64(out + 24, (h.limb[3] >> 39) | (h.limb[4] << 12));
}

Element add(const Element& a, const Element& b) {
  return carried(a.limb[0] + b.limb[0], a.limb[1] + b.limb[1], a.limb[2] + b.limb[2], a.limb[3] + b.limb[3],
                 a.limb[4] + b.limb[4]);
}

Element sub(const Element& a, const Element& b) {
  // a + 4p - b: 4p's limbs exceed any limb below 2^52, so none goes negative.
  constexpr std::uint64_t fourP0 = (std::uint64_t(1) << 53) - 76;
  constexpr std::uint64_t fourP = (std::uint64_t(1) << 53) - 4;
  return carried(a.limb[0] + fourP0 - b.limb[0], a.limb[1] + fourP - b.limb[1], a.limb[2] + fourP - b.limb[2],
                 a.limb[3] + fourP - b.limb[3], a.limb[4] + fourP - b.limb[4]);
}

Element mul(const Element& a, const Element& b) {
  const std::uint64_t a0 = a.limb[0], a1 = a.limb[1], a2 = a.limb[2], a3 = a.limb[3], a4 = a.limb[4];
  const std::uint64_t b0 = b.limb[0], b1 = b.limb[1], b2 = b.limb[2], b3 = b.limb[3], b4 = b.limb[4];
  // Products past limb 4 wrap around to the bottom times 19.
  const std::uint64_t b1x19 = 19 * b1, b2x19 = 19 * b2, b3x19 = 19 * b3, b4x19 = 19 * b4;
  const Wide t0 = Wide(a0) * b0 + Wide(a1) * b4x19 + Wide(a2) * b3x19 + Wide(a3) * b2x19 + Wide(a4) * b1x19;
  const Wide t1 = Wide(a0) * b1 + Wide(a1) * b0 + Wide(a2) * b4x19 + Wide(a3) * b3x19 + Wide(a4) * b2x19;
  const Wide t2 = Wide(a0) * b2 + Wide(a1) * b1 + Wide(a2) * b0 + Wide(a3) * b4x19 + Wide(a4) * b3x19;
  const Wide t3 = Wide(a0) * b3 + Wide(a1) * b2 + Wide(a2) * b1 + Wide(a3) * b0 + Wide(a4) * b4x19;
  const Wide t4 = Wide(a0) * b4 + Wide(a1) * b3 + Wide(a2) * b2 + Wide(a3) * b1 + Wide(a4) * b0;
  return carried(t0, t1, t2, t3, t4);
}

Element square(const Element& a) {
  const std::uint64_t a0 = a.limb[0], a1 = a.limb[1], a2 = a.limb[2], a3 = a.limb[3], a4 = a.limb[4];
  const std::uint64_t a0x2 = 2 * a0, a1x2 = 2 * a1;
  const std::uint64_t a1x38 = 38 * a1, a2x38 = 38 * a2, a3x19 = 19 * a3, a3x38 = 38 * a3, a4x19 = 19 * a4;
  const Wide t0 = Wide(a0) * a0 + Wide(a1x38) * a4 + Wide(a2x38) * a3;
  const Wide t1 = Wide(a0x2) * a1 + Wide(a2x38) * a4 + Wide(a3x19) * a3;
  const Wide t2 = Wide(a0x2) * a2 + Wide(a1) * a1 + Wide(a3x38) * a4;
  const Wide t3 = Wide(a0x2) * a3 + Wide(a1x2) * a2 + Wide(a4x19) * a4;
  const Wide t4 = Wide(a0x2) * a4 + Wide(a1x2) * a3 + Wide(a2) * a2;
  return carried(t0, t1, t2, t3, t4);
}

Element invert(const Element& a) {
  // a^(2^255 - 21) by the usual chain: 254 squarings, 11 multiplications.
  const Element a2 = square(a);
  const Element a9 = mul(squareTimes(a2, 2), a);
  const Element a11 = mul(a9, a2);
  const Element e5 = mul(square(a11), a9);          // a^(2^5 - 1)
  const Element e10 = mul(squareTimes(e5, 5), e5);  // a^(2^10 - 1)
  const Element e20 = mul(squareTimes(e10, 10), e10);
  const Element e40 = mul(squareTimes(e20, 20), e20);
  const Element e50 = mul(squareTimes(e40, 10), e10);
  const Element e100 = mul(squareTimes(e50, 50), e50);
  const Element e200 = mul(squareTimes(e100, 100), e100);
  const Element e250 = mul(squareTimes(e200, 50), e50);
  return mul(squareTimes(e250, 5), a11);  // a^(2^255 - 32 + 11)
}

void montgomeryUFromEdwards(std::uint8_t u[32], const std::uint8_t edwards[32]) {
  std::uint8_t yBytes[32];
  std::memcpy(yBytes, edwards, sizeof yBytes);
  yBytes[31] &= 0x7f;
  const Element y = fromBytes(yBytes);
  const Element one{{1, 0, 0, 0, 0}};
  toBytes(u, mul(add(one, y), invert(sub(one, y))));
}

}  // namespace security::crypto::field25519
