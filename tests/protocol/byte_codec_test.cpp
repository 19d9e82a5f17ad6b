/*
 * Hand-built byte sequences are read through ByteReader, and appended text and UUIDs are read back
 * the same way. A reader keeps a position that successful reads advance, so the order of calls
 * within a test matters. Reads report failure through their result rather than by throwing, and
 * the tests pin down both the error and where the position is left.
 */
#include "protocol/byte_codec.hpp"

#include <gtest/gtest.h>
#include "support/hex.hpp"

namespace protocol {
namespace {

TEST(ByteReader, IntegersAreBigEndianAndShortReadsDoNotMove) {
  // Fifteen bytes are exactly 1 + 2 + 4 + 8, so the four reads consume the input with nothing
  // over, and a wrong width in one read would shift the values after it.
  Bytes bytes = testsupport::bytesFromHex("0102030405060708090a0b0c0d0e0f");
  ByteReader r(bytes);
  EXPECT_EQ(*r.readUInt8(), 0x01);
  EXPECT_EQ(*r.readUInt16(), 0x0203);
  EXPECT_EQ(*r.readUInt32(), 0x04050607u);
  EXPECT_EQ(*r.readUInt64(), 0x08090a0b0c0d0e0full);
  EXPECT_EQ(r.remaining(), 0u);

  // A u32 needs four bytes and three are present. The position must stay at 0 so that a caller can
  // still read those bytes another way.
  Bytes three = {1, 2, 3};
  ByteReader s(three);
  EXPECT_EQ(s.readUInt32().error(), ReadError::outOfBounds);
  EXPECT_EQ(s.position(), 0u);
  // A negative count is refused as outOfBounds instead of being turned into a huge unsigned size,
  // while a count of zero succeeds with an empty result even though bytes remain.
  EXPECT_EQ(s.readBytes(-1).error(), ReadError::outOfBounds);
  EXPECT_TRUE(s.readBytes(0)->empty());
  EXPECT_EQ(s.position(), 0u);
}

TEST(ByteReader, BoolTakesAnyNonZeroByteAsTrue) {
  Bytes bytes = {0, 1, 2, 0xFF};
  ByteReader r(bytes);
  EXPECT_FALSE(*r.readBool());
  EXPECT_TRUE(*r.readBool());
  EXPECT_TRUE(*r.readBool());
  EXPECT_TRUE(*r.readBool());
}

TEST(ByteReader, StringsAndUuids) {
  struct Case {
    const char* hex;
    ReadError error;
  };
  // The leading two bytes of an entry are the u16 byte count. In the last entry the count is 3, so
  // the text is "abc" and the final 64 is left unread; the text itself is valid UTF-8 and fails
  // only as a UUID.
  const Case failures[] = {
      {"0001ff", ReadError::invalidUTF8},          // a lone 0xFF
      {"0002c0af", ReadError::invalidUTF8},        // overlong '/'
      {"0003eda080", ReadError::invalidUTF8},      // a surrogate
      {"0005", ReadError::outOfBounds},            // count larger than what remains
      {"000361626364", ReadError::invalidUUID},    // "abc" is no UUID
  };
  for (const auto& c : failures) {
    Bytes bytes = testsupport::bytesFromHex(c.hex);
    ByteReader r(bytes);
    ReadError got{};
    // The expected error picks the reader: invalidUUID can come only from readUUID, and the other
    // entries go through readString.
    if (c.error == ReadError::invalidUUID) {
      auto result = r.readUUID();
      ASSERT_FALSE(result) << c.hex;
      got = result.error();
    } else {
      auto result = r.readString();
      ASSERT_FALSE(result) << c.hex;
      got = result.error();
    }
    EXPECT_EQ(got, c.error) << c.hex;
  }

  Bytes empty = {0, 0};
  ByteReader r(empty);
  EXPECT_EQ(*r.readString(), "");

  Uuid id = Uuid::random();
  Bytes out;
  appendUUID(out, id);
  // A UUID travels as text: a two-byte count plus 36 characters gives 38 bytes.
  ASSERT_EQ(out.size(), 38u);
  ByteReader u(out);
  EXPECT_EQ(*u.readUUID(), id);
  EXPECT_EQ(id.uuidString(), Uuid::parse(id.uuidString())->uuidString());
  // Parsing accepts lower case, but the text form comes out in upper case, so comparing UUID
  // strings needs the normalised form.
  auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(ByteWriter, OverlongTextIsCutOnACharacterBoundary) {
  // 32,768 two-byte characters: 65,536 bytes, one more than a u16 can count.
  std::string text;
  for (int i = 0; i < 32768; ++i) text += "\xC3\xA9";
  Bytes out;
  appendLengthPrefixedString(out, text);
  ByteReader r(out);
  auto read = r.readString();
  ASSERT_TRUE(read);
  // A plain cut at 65,535 would leave half of the last character and make the text unreadable as
  // UTF-8. The cut falls one byte earlier, at 32,767 characters of two bytes, and the prefix
  // counts what was really written.
  EXPECT_EQ(read->size(), 65534u);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteReader, OptionalTrailingUInt64) {
  Bytes seven(7, 0xAA);
  ByteReader r(seven);
  // With fewer than eight bytes left the value counts as absent, not as an error, and the seven
  // bytes stay unread.
  EXPECT_FALSE(r.readOptionalTrailingUInt64());
  EXPECT_EQ(r.position(), 0u);
  Bytes eight = testsupport::bytesFromHex("0000000000000102");
  ByteReader s(eight);
  EXPECT_EQ(s.readOptionalTrailingUInt64(), 0x102u);
}

}  // namespace
}  // namespace protocol
