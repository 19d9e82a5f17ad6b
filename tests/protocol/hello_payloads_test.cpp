/*
 * The two hello payloads are checked against hand-assembled hex: a fixed head of version, UUID and
 * two short strings, followed by a tail that the tests vary. For the acknowledgement the tail ends
 * in an optional byte of capability bits, and for the hello it holds two enumeration bytes.
 * Keeping the head valid means that an expected error can come only from the tail.
 */
#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"
#include "protocol/hello.hpp"

namespace protocol {
namespace {

using namespace protocol::testing;

const Uuid macID = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
// u16 36, then the upper-case UUID text.
const std::string uuidHex = "0024" + hexString(asBytes("00112233-4455-6677-8899-AABBCCDDEEFF"));

// The baseline is accepted, has no reason and offers nothing. Tests copy it and set single fields,
// so a difference in the bytes comes from the field that was changed.
HelloAckPayload ack() { return HelloAckPayload{2, macID, "M", "X", true, std::nullopt, false, false, false, false}; }

TEST(HelloAckPayload, CapabilityByteOnlyWhenSomethingIsOffered) {
  const std::string head = "0002" + uuidHex + "00014d" + "000158" + "01";
  // With four false flags the payload stops after the reason length 0000. The capability byte is
  // left out, not written as 00.
  EXPECT_EQ(hexString(encoded(ack())), head + "0000");

  auto files = ack();
  files.acceptsFilesAnywhere = true;
  // Offering files alone sets 0x08, so a flag keeps its own bit whatever the others are.
  EXPECT_EQ(hexString(encoded(files)), head + "0000" + "08");

  auto all = ack();
  // Four flags together give 0x0f. The reason is set as well, to show that the capability byte
  // comes after a reason of non-zero length.
  all.acceptsAccountClaim = all.acceptsAccountAssertion = all.acceptsKeyboardStream = all.acceptsFilesAnywhere = true;
  all.reason = "busy";
  EXPECT_EQ(hexString(encoded(all)), head + "000462757379" + "0f");

  for (const auto& payload : {ack(), files, all}) EXPECT_EQ(roundTrip(payload), payload);
}

TEST(HelloAckPayload, ReadsCapabilityBitsAndIgnoresTheRest) {
  const std::string head = "0002" + uuidHex + "00014d" + "000158" + "02" + "0000";
  // 0xf3 is 1111 0011: the two lowest bits are set, 0x04 and 0x08 are clear, and the upper four
  // have no meaning to this reader. These and the trailing ffff must not fail the decode.
  auto decoded = decodeHex<HelloAckPayload>(head + "f3" + "ffff");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->accepted);  // any non-zero byte
  EXPECT_FALSE(decoded->reason.has_value());
  EXPECT_TRUE(decoded->acceptsAccountClaim);
  EXPECT_TRUE(decoded->acceptsAccountAssertion);
  EXPECT_FALSE(decoded->acceptsKeyboardStream);
  EXPECT_FALSE(decoded->acceptsFilesAnywhere);

  // Without the byte the four flags read as false, the same as the baseline; a sender that offers
  // nothing and one that omits the byte look alike.
  auto none = decodeHex<HelloAckPayload>(head);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, (HelloAckPayload{2, macID, "M", "X", true, std::nullopt, false, false, false, false}));

  // Leaving out the reason length is different: that field is required, so input that ends after
  // the accepted byte is refused.
  EXPECT_EQ(decodeHex<HelloAckPayload>("0002" + uuidHex + "00014d" + "000158" + "01").error(),
            CodecError(ReadError::outOfBounds));
}

TEST(HelloPayload, LayoutAndRoundTrip) {
  HelloPayload hello{1, macID, "P", "i", DeviceKind::iPhone, ChannelPurpose::video};
  // The final two bytes are the device kind and the channel purpose, which both happen to be 02
  // here. The cases below tell them apart by using different values.
  EXPECT_EQ(hexString(encoded(hello)), "0001" + uuidHex + "000150" + "000169" + "02" + "02");
  // Version 1 still decodes: refusing it is the handshake's job.
  EXPECT_EQ(roundTrip(hello), hello);
}

TEST(HelloPayload, EnumerationBytes) {
  const std::string head = "0002" + uuidHex + "000150" + "000169";
  struct Case {
    std::string tail;
    CodecError error;
  };
  // The kind is judged before the purpose is read: "03" alone is a bad value, while the valid kind
  // "02" alone is missing a byte. Swapping those reads would change the first error to
  // outOfBounds.
  const Case cases[] = {
      {"03", ReadError::invalidEnumRawValue},  // bad kind, no purpose byte needed
      {"00 01", ReadError::invalidEnumRawValue},
      {"02", ReadError::outOfBounds},
      {"02 00", ReadError::invalidEnumRawValue},
      {"02 04", ReadError::invalidEnumRawValue},
      {"", ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    auto decoded = decodeHex<HelloPayload>(head + c.tail);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
  auto mac = decodeHex<HelloPayload>(head + "01 03");
  ASSERT_TRUE(mac.has_value());
  EXPECT_EQ(mac->deviceKind, DeviceKind::mac);
  EXPECT_EQ(mac->channelPurpose, ChannelPurpose::file);
  // The UUID field is a well-formed string of three characters, so reading the text succeeds and
  // the failure comes from parsing it.
  EXPECT_EQ(decodeHex<HelloPayload>("0002 0003 414243" + std::string("000150000169 0201")).error(),
            CodecError(ReadError::invalidUUID));
}

}  // namespace
}  // namespace protocol
