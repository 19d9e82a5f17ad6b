#include "security/secure_session.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "known_answer_vectors.hpp"
#include "support/hex.hpp"

namespace security {
namespace {

using protocol::Bytes;
using testsupport::bytesFromHex;
namespace kat = test::kat;

crypto::SymmetricKey key(std::uint8_t fill) { return crypto::SymmetricKey(Bytes(32, fill)); }

// The Mac's session and the phone's mirror of it.
struct SessionPair {
  SecureSession mac{key(1), key(2)};
  SecureSession phone{key(2), key(1)};
};

SealedPayload sealed(SecureSession& session, std::string_view text) {
  auto record = session.seal(protocol::asBytes(text));
  EXPECT_TRUE(record);
  return *record;
}

TEST(SecureSessionKnownAnswer, OpensTheReferenceRecord) {
  SecureSession phoneSide{key(0), crypto::SymmetricKey(testsupport::bytesFromHex(kat::sessionMacToPhone))};
  auto plaintext = phoneSide.open({1, testsupport::bytesFromHex(kat::recordCombined)});
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(*plaintext, testsupport::bytesFromHex(kat::recordPlaintext));

  // Our sealing with the same nonce gives the reference bytes.
  auto aad = counterAdditionalData(1);
  auto combined = crypto::aesGcmSeal(testsupport::bytesFromHex(kat::sessionMacToPhone), testsupport::bytesFromHex(kat::recordNonce),
                                     testsupport::bytesFromHex(kat::recordPlaintext), aad);
  ASSERT_TRUE(combined);
  EXPECT_EQ(protocol::hexString(*combined), kat::recordCombined);
}

TEST(SecureSessionKnownAnswer, CounterIsTheAuthenticatedData) {
  // The reference record sealed under counter 7, delivered as counter 1.
  SecureSession phoneSide{key(0), crypto::SymmetricKey(testsupport::bytesFromHex(kat::sessionMacToPhone))};
  EXPECT_EQ(phoneSide.open({1, testsupport::bytesFromHex(kat::recordCombinedCounter7)}).error(),
            SecureSessionError::invalidEnvelope);
}

TEST(SecureSessionTest, RoundTripWithConsecutiveCountersAndFreshNonces) {
  SessionPair s;
  auto first = sealed(s.mac, "same");
  auto second = sealed(s.mac, "same");
  EXPECT_EQ(first.counter, 1u);
  EXPECT_EQ(second.counter, 2u);
  EXPECT_NE(first.combined, second.combined);
  EXPECT_EQ(first.combined.size(), 12u + 4u + 16u);
  EXPECT_EQ(protocol::toString(*s.phone.open(first)), "same");
  EXPECT_EQ(protocol::toString(*s.phone.open(second)), "same");
  EXPECT_EQ(s.phone.lastReceivedCounter, 2u);
  // Each direction has its own key: the Mac cannot open its own record.
  SecureSession macCopy{key(1), key(2)};
  EXPECT_EQ(macCopy.open(first).error(), SecureSessionError::invalidEnvelope);
}

TEST(SecureSessionTest, FreshSessionAcceptsOnlyCounterOne) {
  // Each case seals `sealCount` records and delivers the last one, under its
  // own counter or relabelled; the counter checks come before authentication.
  struct Case {
    std::uint64_t deliveredCounter;
    int sealCount;
    std::optional<SecureSessionError> error;
  };
  for (auto c : {Case{0, 1, SecureSessionError::replayDetected}, Case{1, 1, std::nullopt},
                 Case{2, 2, SecureSessionError::outOfOrder}}) {
    SessionPair s;
    SealedPayload record;
    for (int i = 0; i < c.sealCount; ++i) record = sealed(s.mac, "x");
    record.counter = c.deliveredCounter;
    auto result = s.phone.open(record);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.deliveredCounter;
    } else {
      EXPECT_TRUE(result) << c.deliveredCounter;
    }
    EXPECT_EQ(s.phone.receiveFailed, c.error.has_value());
  }
}

TEST(SecureSessionTest, EnvelopeLengthBoundary) {
  SessionPair s;
  auto record = sealed(s.mac, "");
  ASSERT_EQ(record.combined.size(), 28u);
  auto shortRecord = record;
  shortRecord.combined.pop_back();
  SecureSession receiver = s.phone;
  EXPECT_EQ(receiver.open(shortRecord).error(), SecureSessionError::invalidEnvelope);
  auto opened = s.phone.open(record);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(SecureSessionTest, ForgedOrRelabelledRecordsAreInvalid) {
  SessionPair s;
  auto r1 = sealed(s.mac, "one");
  auto r2 = sealed(s.mac, "two");
  auto r3 = sealed(s.mac, "three");
  ASSERT_TRUE(s.phone.open(r1));
  ASSERT_TRUE(s.phone.open(r2));
  ASSERT_TRUE(s.phone.open(r3));
  auto r4 = sealed(s.mac, "four");
  auto r5 = sealed(s.mac, "five");

  // Sealed under 5, delivered as 4 after 3: the counter check passes, the tag does not.
  auto relabelled = r5;
  relabelled.counter = 4;
  auto receiver = s.phone;
  EXPECT_EQ(receiver.open(relabelled).error(), SecureSessionError::invalidEnvelope);
  EXPECT_TRUE(receiver.receiveFailed);

  // One flipped bit in the nonce, the ciphertext or the tag.
  for (std::size_t position : {std::size_t(0), std::size_t(12), r4.combined.size() - 1}) {
    auto tampered = r4;
    tampered.combined[position] ^= 0x01;
    auto copy = s.phone;
    EXPECT_EQ(copy.open(tampered).error(), SecureSessionError::invalidEnvelope) << position;
  }
  EXPECT_EQ(protocol::toString(*s.phone.open(r4)), "four");
}

TEST(SecureSessionTest, ReplayOfTheLastRecord) {
  SessionPair s;
  auto r1 = sealed(s.mac, "one");
  ASSERT_TRUE(s.phone.open(r1));
  EXPECT_EQ(s.phone.open(r1).error(), SecureSessionError::replayDetected);
}

TEST(SecureSessionTest, StaysFailedAfterAnyReceiveFailure) {
  SessionPair s;
  auto r1 = sealed(s.mac, "one");
  auto bad = r1;
  bad.combined.resize(27);
  EXPECT_EQ(s.phone.open(bad).error(), SecureSessionError::invalidEnvelope);
  const auto failedState = s.phone;
  EXPECT_EQ(s.phone.open(r1).error(), SecureSessionError::sessionFailed);
  EXPECT_EQ(s.phone, failedState);
  EXPECT_EQ(s.phone.lastReceivedCounter, 0u);
  // The send half is independent.
  auto out = s.phone.seal(protocol::asBytes("still sending"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->counter, 1u);
  EXPECT_TRUE(s.mac.open(*out));
}

TEST(SecureSessionTest, CounterExhaustion) {
  SessionPair s;
  s.mac.sendCounter = std::numeric_limits<std::uint64_t>::max() - 1;
  auto last = s.mac.seal(protocol::asBytes("last"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->counter, std::numeric_limits<std::uint64_t>::max());
  const auto before = s.mac;
  auto refused = s.mac.seal(protocol::asBytes("one more"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<SecureSessionError>(refused.error()), SecureSessionError::counterExhausted);
  EXPECT_EQ(s.mac, before);

  // A receiver whose last counter is the maximum treats everything as a replay.
  s.phone.lastReceivedCounter = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(s.phone.open(*last).error(), SecureSessionError::replayDetected);
}

TEST(SecureSessionTest, AesFailureStillUsesTheCounter) {
  SecureSession broken{crypto::SymmetricKey(Bytes(31, 1)), key(2)};
  auto result = broken.seal(protocol::asBytes("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(std::get<crypto::AesGcmError>(result.error()), crypto::AesGcmError::incorrectParameterSize);
  EXPECT_EQ(broken.sendCounter, 1u);
}

// Sealing where the plaintext lies and opening inside the record interwork
// with the copying forms, record for record.
TEST(SecureSessionTest, InPlaceRecordsInterworkWithCopiedOnes) {
  SessionPair s;
  Bytes buffer(SecureSession::sealRoom, 0xEE);
  const Bytes text = protocol::toBytes("in place");
  buffer.insert(buffer.end(), text.begin(), text.end());
  auto first = s.mac.sealInPlace(buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->counter, 1u);
  EXPECT_EQ(first->combined.size(), 12u + text.size() + 16u);
  EXPECT_EQ(*s.phone.open(*first), text);

  auto second = sealed(s.mac, "copied");
  auto opened = s.phone.openInPlace(second);
  ASSERT_TRUE(opened);
  EXPECT_EQ(protocol::toString(*opened), "copied");
  EXPECT_EQ(opened->data(), second.combined.data() + 12);

  // A forged record fails the receive half as the copying open does.
  auto third = sealed(s.mac, "third");
  third.combined.back() ^= 1;
  EXPECT_EQ(s.phone.openInPlace(third).error(), SecureSessionError::invalidEnvelope);
  auto fourth = sealed(s.mac, "fourth");
  EXPECT_EQ(s.phone.openInPlace(fourth).error(), SecureSessionError::sessionFailed);

  Bytes tooShort(SecureSession::sealRoom - 1);
  EXPECT_EQ(std::get<crypto::AesGcmError>(s.mac.sealInPlace(tooShort).error()),
            crypto::AesGcmError::incorrectParameterSize);
}

// The kept cipher follows the session's key: a copy made after use, or a key
// changed after use, seals under the key the session holds.
TEST(SecureSessionTest, TheKeptCipherFollowsTheKey) {
  SessionPair s;
  sealed(s.mac, "warm");
  SecureSession copy = s.mac;
  auto fromCopy = sealed(copy, "copy");
  s.phone.lastReceivedCounter = 1;
  EXPECT_EQ(protocol::toString(*s.phone.open(fromCopy)), "copy");

  s.mac.sendKey = key(9);
  auto rekeyed = sealed(s.mac, "rekeyed");
  SecureSession other{key(0), key(9)};
  other.lastReceivedCounter = rekeyed.counter - 1;
  EXPECT_EQ(protocol::toString(*other.open(rekeyed)), "rekeyed");
  SecureSession oldKey{key(0), key(1)};
  oldKey.lastReceivedCounter = rekeyed.counter - 1;
  EXPECT_EQ(oldKey.open(rekeyed).error(), SecureSessionError::invalidEnvelope);
}

TEST(SecureSessionTest, CopiesHaveTheirOwnCounters) {
  SessionPair s;
  auto sender = s.mac;
  sealed(sender, "a");
  EXPECT_EQ(sender.sendCounter, 1u);
  EXPECT_EQ(s.mac.sendCounter, 0u);
}

}  // namespace
}  // namespace security
