/*
 * Checks field arithmetic modulo p = 2^255 - 19 against OpenSSL big numbers. A table element takes
 * two routes: through the field functions and toBytes, and through valueOf into a BIGNUM
 * calculation that canonicalHex reduces. The two 32-byte little-endian hex strings must match.
 * Comparing reduced encodings instead of limbs leaves an operation free to return any
 * representative of the right residue.
 */
#include "security/field25519.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/random.hpp"

namespace security::crypto::field25519 {
namespace {

// The reference: OpenSSL's big numbers modulo p.
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

Bn bn() {
  Bn n(BN_new());
  if (!n) std::abort();
  return n;
}

const BIGNUM* prime() {
  // Built once on first use and kept for the life of the process; callers borrow the pointer and
  // must not free it.
  static const BIGNUM* p = [] {
    BIGNUM* n = BN_new();
    BN_set_bit(n, 255);
    BN_sub_word(n, 19);
    return n;
  }();
  return p;
}

BN_CTX* bnContext() {
  // One scratch context serves every call. A BN_CTX must not be used by two threads at once, so
  // neither may the helpers that share it.
  static std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  return ctx.get();
}

// An element's value as it stands, limbs taken at face value (not reduced).
Bn valueOf(const Element& e) {
  Bn out = bn();
  // Horner's rule from the top limb down gives the sum of limb[i] * 2^(51i). The addition carries,
  // so a limb above 2^51 - 1 spills into the next position and still counts in full.
  for (int i = 4; i >= 0; --i) {
    BN_lshift(out.get(), out.get(), 51);
    BN_add_word(out.get(), e.limb[i]);
  }
  return out;
}

std::string canonicalHex(const BIGNUM* n) {
  Bn reduced = bn();
  BN_nnmod(reduced.get(), n, prime(), bnContext());
  std::uint8_t bytes[32];
  // Padding to 32 bytes keeps high zero bytes, so small values also give 64 digits, as toBytes
  // does.
  BN_bn2lebinpad(reduced.get(), bytes, sizeof bytes);
  return protocol::hexString(protocol::ByteView(bytes, sizeof bytes));
}

std::string ourHex(const Element& e) {
  std::uint8_t bytes[32];
  toBytes(bytes, e);
  return protocol::hexString(protocol::ByteView(bytes, sizeof bytes));
}

Element fromValue(const BIGNUM* n) {
  std::uint8_t bytes[32];
  // The value is not reduced first, so p and p + 1 reach fromBytes as they are. Anything wider
  // than 32 bytes makes the conversion fail and aborts.
  if (BN_bn2lebinpad(n, bytes, sizeof bytes) != 32) std::abort();
  return fromBytes(bytes);
}

struct Named {
  std::string name;
  Element element;
};

// Zero, one, p - 1, p, p + 1, 2^255 - 1 (every limb full after reading),
// 2^255 - 20, a value of one full limb, elements whose limbs stand near the
// 2^52 that every operation keeps them under, and random values.
std::vector<Named> table() {
  std::vector<Named> out;
  auto fromBn = [&](const std::string& name, const BIGNUM* n) { out.push_back({name, fromValue(n)}); };
  Bn n = bn();
  BN_zero(n.get());
  fromBn("0", n.get());
  BN_one(n.get());
  fromBn("1", n.get());
  BN_set_word(n.get(), 19);
  fromBn("19", n.get());
  BN_copy(n.get(), prime());
  BN_sub_word(n.get(), 1);
  fromBn("p-1", n.get());
  fromBn("p", prime());
  BN_copy(n.get(), prime());
  BN_add_word(n.get(), 1);
  fromBn("p+1", n.get());
  BN_zero(n.get());
  BN_set_bit(n.get(), 255);
  BN_sub_word(n.get(), 1);
  fromBn("2^255-1", n.get());
  // n still holds 2^255 - 1 from the step above, so the order matters. The result is the same
  // number as p - 1.
  BN_sub_word(n.get(), 19);
  fromBn("2^255-20", n.get());
  BN_zero(n.get());
  BN_set_bit(n.get(), 254);
  fromBn("2^254", n.get());
  const std::uint64_t full51 = (std::uint64_t(1) << 51) - 1;
  const std::uint64_t near52 = (std::uint64_t(1) << 52) - 1;
  out.push_back({"limb 2 full", {{0, 0, full51, 0, 0}}});
  // Set limb by limb because reading bytes fills at most 51 bits of each limb.
  out.push_back({"limbs 2^52-1", {{near52, near52, near52, near52, near52}}});
  out.push_back({"limbs 2^52-1 and 0", {{near52, 0, near52, 0, near52}}});
  out.push_back({"limb 0 2^52-1", {{near52, 0, 0, 0, 0}}});
  for (int i = 0; i < 6; ++i) {
    std::uint8_t bytes[32];
    protocol::secureRandomFill(bytes);
    out.push_back({"random " + std::to_string(i), fromBytes(bytes)});
  }
  return out;
}

TEST(Field25519, ReadingDropsTheTopBitAndWritingReducesFully) {
  std::uint8_t bytes[32];
  for (auto& b : bytes) b = 0xff;
  Element all = fromBytes(bytes);
  // Five limbs of 51 bits hold exactly the 255 bits left once the top one is dropped.
  for (auto limb : all.limb) EXPECT_EQ(limb, (std::uint64_t(1) << 51) - 1);
  // 2^255 - 1 = p + 18.
  EXPECT_EQ(ourHex(all), "1200000000000000000000000000000000000000000000000000000000000000");
  for (const auto& [name, element] : table()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ourHex(element), canonicalHex(valueOf(element).get()));
  }
}

// Every operation on every pair of the table, against the reference.
TEST(Field25519, OperationsAgreeWithBigNumbersModP) {
  const auto values = table();
  Bn expected = bn();
  for (const auto& [nameA, a] : values) {
    const Bn va = valueOf(a);
    SCOPED_TRACE(nameA);
    BN_mod_sqr(expected.get(), va.get(), prime(), bnContext());
    EXPECT_EQ(ourHex(square(a)), canonicalHex(expected.get()));
    // a^(p-2), so 0 for 0.
    Bn exponent = bn();
    // BN_mod_exp is defined for a zero base, where BN_mod_inverse would report an error.
    BN_copy(exponent.get(), prime());
    BN_sub_word(exponent.get(), 2);
    BN_mod_exp(expected.get(), va.get(), exponent.get(), prime(), bnContext());
    EXPECT_EQ(ourHex(invert(a)), canonicalHex(expected.get()));
    for (const auto& [nameB, b] : values) {
      SCOPED_TRACE(nameB);
      const Bn vb = valueOf(b);
      BN_mod_add(expected.get(), va.get(), vb.get(), prime(), bnContext());
      EXPECT_EQ(ourHex(add(a, b)), canonicalHex(expected.get()));
      // The reference result is never negative: 0 - 1 gives p - 1.
      BN_mod_sub(expected.get(), va.get(), vb.get(), prime(), bnContext());
      EXPECT_EQ(ourHex(sub(a, b)), canonicalHex(expected.get()));
      BN_mod_mul(expected.get(), va.get(), vb.get(), prime(), bnContext());
      EXPECT_EQ(ourHex(mul(a, b)), canonicalHex(expected.get()));
      // Results feed further operations: limbs stay under 2^52.
      for (const auto& r : {add(a, b), sub(a, b), mul(a, b)}) {
        for (auto limb : r.limb) EXPECT_LT(limb, std::uint64_t(1) << 52);
      }
    }
  }
}

// Chains as the map runs them: a product of an inverse is a quotient.
TEST(Field25519, InverseTimesValueIsOne) {
  for (const auto& [name, a] : table()) {
    SCOPED_TRACE(name);
    // Decided on the reduced value, because p stands for zero just as 0 does. Zero has no inverse
    // and invert returns 0 for it, so the product is 0. One is written with 01 first, lowest byte
    // leading.
    const bool zero = canonicalHex(valueOf(a).get()) == std::string(64, '0');
    EXPECT_EQ(ourHex(mul(a, invert(a))), zero ? std::string(64, '0') : "01" + std::string(62, '0'));
  }
}

}  // namespace
}  // namespace security::crypto::field25519
