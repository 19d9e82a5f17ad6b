/*
 * Tests payloads too small to need a file each, mostly at the edges of their decoders. The cases
 * cover optional endings that are recognised by how many bytes remain, one-byte enums, and a text
 * that is filtered when read but not when written. The last large table checks how typed text is
 * split into chunks without breaking a visible character.
 */
#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"
#include "protocol/small_payloads.hpp"

namespace protocol {
namespace {

using namespace protocol::testing;

TEST(SessionAuthResponsePayload, AssertionIsAnOptionalSecondDataField) {
  struct Case {
    const char* name;
    const char* hex;
    std::optional<Bytes> assertion;
  };
  // A second field needs at least its 4-byte length, so one or three spare bytes are ignored and
  // the assertion is absent. Four zero bytes are a complete field of length 0, which gives an
  // assertion that is present but empty.
  const Case cases[] = {
      {"signature alone", "00000002 aabb", std::nullopt},
      {"one stray byte", "00000002 aabb 00", std::nullopt},
      {"three stray bytes", "00000002 aabb 000000", std::nullopt},
      {"empty assertion", "00000002 aabb 00000000", Bytes{}},
      {"assertion", "00000002 aabb 00000001 cc", Bytes{0xCC}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decodeHex<SessionAuthResponsePayload>(c.hex);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->signature, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(decoded->accountAssertion, c.assertion);
  }
  // Once four bytes can be read as a length they are binding: 0x64 announces 100 bytes and only 2
  // follow.
  EXPECT_EQ(decodeHex<SessionAuthResponsePayload>("00000002 aabb 00000064 0102").error(),
            CodecError(ReadError::outOfBounds));
  SessionAuthResponsePayload absent{{1}, std::nullopt};
  EXPECT_EQ(hexString(encoded(absent)), "0000000101");
  // Present but empty must not collapse into absent, unlike the empty texts of
  // ReachabilityUpdatePayload.
  EXPECT_EQ(roundTrip(SessionAuthResponsePayload{{1}, Bytes{}}).accountAssertion, Bytes{});
}

TEST(ScrollPayload, StampOnlyWhenEightBytesRemain) {
  auto short_ = decodeHex<ScrollPayload>("3f800000 bf800000");
  ASSERT_TRUE(short_.has_value());
  EXPECT_EQ(*short_, (ScrollPayload{1.0f, -1.0f, std::nullopt}));
  auto stamped = decodeHex<ScrollPayload>("3f800000 bf800000 0000000000000102");
  ASSERT_TRUE(stamped.has_value());
  EXPECT_EQ(stamped->sentNanos, 0x102u);
  EXPECT_EQ(hexString(encoded(ScrollPayload{1.0f, -1.0f, 0x102})), "3f800000bf8000000000000000000102");
  // The second float has 3 of its 4 bytes. Only the stamp is optional, so this is an error.
  EXPECT_EQ(decodeHex<ScrollPayload>("3f800000 bf8000").error(), CodecError(ReadError::outOfBounds));
}

TEST(RemoteAccessEndedPayload, ReasonBytes) {
  for (std::uint8_t byte : {1, 2, 3}) {
    auto decoded = decodeBytes<RemoteAccessEndedPayload>({byte});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(encoded(*decoded), Bytes{byte});
  }
  for (std::uint8_t byte : {0, 4, 255}) {
    EXPECT_EQ(decodeBytes<RemoteAccessEndedPayload>({byte}).error(), CodecError(ReadError::invalidEnumRawValue));
  }
}

TEST(PhoneTimelinePayload, ReaderKeepsOnlyTheSafeAsciiSet) {
  struct Case {
    std::string line;
    std::string kept;
  };
  // Characters outside the kept set are removed and nothing is put in their place: the arrow
  // leaves the two spaces around it, and the tab joins beta to gamma. The reader also cuts 700
  // letters to 600.
  const Case cases[] = {
      {"alpha \u2192 beta\tgamma", "alpha  betagamma"},
      {std::string(700, 'x'), std::string(600, 'x')},
      {"\u00e9\u00e8\U0001F600", ""},
      {"a_b=c.d-e+f G9 <script>;\n", "a_b=c.d-e+f G9 script"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    // The writer sends the line unfiltered.
    auto bytes = encoded(PhoneTimelinePayload{c.line});
    EXPECT_EQ(bytes.size(), 2 + c.line.size());
    auto decoded = decodeBytes<PhoneTimelinePayload>(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->line, c.kept);
  }
  // Text that is not valid UTF-8 fails the decode instead of being filtered down to nothing.
  EXPECT_EQ(decodeHex<PhoneTimelinePayload>("0001 ff").error(), CodecError(ReadError::invalidUTF8));
}

TEST(TextInputPayload, ChunksNeverSplitACharacter) {
  auto repeat = [](std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
  };
  // The maximum passed to chunks() counts UTF-16 units, not bytes or characters, so the unit sizes
  // given here decide where the pieces below end.
  const std::string emoji = "\U0001F600";                  // two UTF-16 units
  const std::string flag = "\U0001F1EB\U0001F1F7";         // one character, four units
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, eight units
  struct Case {
    const char* name;
    std::string text;
    std::size_t maximum;
    std::vector<std::string> pieces;
  };
  // A chunk ends before the character that would overflow it. 18 letters and a flag would be 22
  // units, so the flag starts the next piece; 19 letters and an e with its accent would be 21, so
  // both move on together. A family of 8 units exceeds the maximum of 4 and still comes out whole,
  // as a piece of its own.
  const std::vector<Case> cases = {
      {"empty", "", 20, {}},
      {"short", "abc", 20, {"abc"}},
      {"45 letters", repeat("a", 45), 20, {repeat("a", 20), repeat("a", 20), repeat("a", 5)}},
      {"ten emoji", repeat(emoji, 10), 20, {repeat(emoji, 10)}},
      {"eleven emoji", repeat(emoji, 11), 20, {repeat(emoji, 10), emoji}},
      {"flag at a boundary", repeat("a", 18) + flag + "b", 20, {repeat("a", 18), flag + "b"}},
      {"character longer than the maximum", "x" + family + "y", 4, {"x", family, "y"}},
      {"combining mark stays with its base", repeat("a", 19) + "e\u0301", 20, {repeat("a", 19), "e\u0301"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextInputPayload::chunks(c.text, c.maximum), c.pieces);
  }
}

TEST(CatalogueForms, QualityProfileBytes) {
  // Bytes 1 to 4 each decode and encode back to the same byte; an empty input reports outOfBounds.
  for (std::uint8_t byte = 1; byte <= 4; ++byte) {
    auto decoded = decodeBytes<QualityPreferencePayload>({byte});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(encoded(*decoded), Bytes{byte});
  }
  EXPECT_EQ(decodeHex<QualityPreferencePayload>("").error(), CodecError(ReadError::outOfBounds));
}

}  // namespace
}  // namespace protocol
