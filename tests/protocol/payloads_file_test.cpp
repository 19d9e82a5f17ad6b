#include "protocol/payloads/file.hpp"

#include <gtest/gtest.h>

#include "catalogue_test_support.hpp"

namespace protocol {
namespace {

using testing::encodedHex;

const Uuid kID = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");

std::string uuidHex() {
  Bytes out;
  appendUUID(out, kID);
  return hexString(out);
}

Bytes filled(std::size_t size, std::uint8_t value = 0xAB) { return Bytes(size, value); }

template <typename P>
std::optional<CodecError> errorOf(const std::string& hex) {
  auto result = testing::decodeHex<P>(hex);
  if (result) return std::nullopt;
  return result.error();
}

TEST(FilePayloads, RoundTripTable) {
  auto check = [](const auto& payload) {
    using P = std::decay_t<decltype(payload)>;
    auto back = testing::decodeHex<P>(encodedHex(payload));
    ASSERT_TRUE(back) << encodedHex(payload);
    EXPECT_EQ(*back, payload) << encodedHex(payload);
  };
  check(FileOfferPayload{kID, "report.pdf", 1234, 0});
  check(FileOfferPayload{kID, "naïve.txt", 0, FileOfferPayload::optionWantsProgress});
  check(FileChunkPayload{kID, 65536, filled(100)});
  check(FileChunkPayload{kID, 0, {}});
  check(FileCompletePayload{kID, filled(32)});
  check(FileCompletePayload{kID, std::nullopt});
  check(FileRequestPayload{kID});
  check(FileReceivedPayload{kID, 99, "report (1).pdf", filled(32, 1)});
  check(FileReceivedPayload{kID, 99, "", std::nullopt});
  check(FileRejectedPayload{kID, 2, std::string(fileRejectedMessage(FileRejectedPayload::Reason::noSpace))});
  check(FileProgressPayload{kID, 0xFFFFFFFFFFFFFFFF});
  for (std::uint8_t byte = 1; byte <= 4; ++byte) {
    check(FileRequestEndedPayload{kID, *fileRequestEndedReasonFromWireByte(byte)});
  }
}

TEST(FileOfferPayload, OptionsByteIsTrailing) {
  FileOfferPayload offer{kID, "abc", 5, 0};
  const std::string base = uuidHex() + "0003616263" "0000000000000005";
  EXPECT_EQ(encodedHex(offer), base);
  EXPECT_EQ(base.size() / 2, 38u + 2 + 3 + 8);
  offer.options = 1;
  EXPECT_EQ(encodedHex(offer), base + "01");
  EXPECT_EQ(testing::decodeHex<FileOfferPayload>(base)->options, 0);
  EXPECT_EQ(testing::decodeHex<FileOfferPayload>(base + "01ff")->options, 1);
  EXPECT_EQ(testing::decodeHex<FileOfferPayload>(base.substr(0, base.size() - 2)).error(), CodecError(ReadError::outOfBounds));
}

TEST(FileCompletePayload, DigestOnlyWhenExactlyThirtyTwoBytes) {
  const std::string digestHex = hexString(filled(32, 0x11));
  EXPECT_EQ(encodedHex(FileCompletePayload{kID, filled(32, 0x11)}), uuidHex() + digestHex);
  for (std::size_t size : {0u, 31u, 33u}) {
    FileCompletePayload odd{kID, filled(size)};
    EXPECT_EQ(encodedHex(odd), uuidHex()) << size;
    EXPECT_EQ(testing::decodeHex<FileCompletePayload>(encodedHex(odd))->sha256, std::nullopt) << size;
    FileReceivedPayload received{kID, 1, "x", filled(size)};
    EXPECT_EQ(encodedHex(received), uuidHex() + "0000000000000001" "000178") << size;
  }
  EXPECT_EQ(testing::decodeHex<FileCompletePayload>(uuidHex() + hexString(filled(20)))->sha256, std::nullopt);
  auto forty = testing::decodeHex<FileCompletePayload>(uuidHex() + digestHex + hexString(filled(8, 0x22)));
  ASSERT_TRUE(forty);
  EXPECT_EQ(forty->sha256, filled(32, 0x11));
  EXPECT_EQ(testing::decodeHex<FileCompletePayload>("0024").error(), CodecError(ReadError::outOfBounds));
}

TEST(FileRequestEndedPayload, UnknownReasonsReadAsFailed) {
  using R = FileRequestEndedPayload::Reason;
  const std::pair<const char*, R> cases[] = {
      {"00", R::failed}, {"01", R::cancelledOnMac}, {"02", R::unavailable},
      {"03", R::busy},   {"04", R::failed},         {"05", R::failed}, {"ff", R::failed},
  };
  for (const auto& [byte, reason] : cases) {
    auto result = testing::decodeHex<FileRequestEndedPayload>(uuidHex() + byte);
    ASSERT_TRUE(result) << byte;
    EXPECT_EQ(result->reason, reason) << byte;
  }
  EXPECT_FALSE(fileRequestEndedReasonFromWireByte(0));
  EXPECT_FALSE(fileRequestEndedReasonFromWireByte(5));
  EXPECT_EQ(testing::decodeHex<FileRequestEndedPayload>(uuidHex()).error(), CodecError(ReadError::outOfBounds));
}

TEST(FileRejectedPayload, MessageIsOptionalOnRead) {
  auto bare = testing::decodeHex<FileRejectedPayload>(uuidHex() + "03");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->message, "");
  EXPECT_EQ(bare->reasonCode, wireByte(FileRejectedPayload::Reason::writeFailed));
  auto stray = testing::decodeHex<FileRejectedPayload>(uuidHex() + "0300");
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->message, "");
  auto unknown = testing::decodeHex<FileRejectedPayload>(uuidHex() + "09" "00026869");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->reasonCode, 9);
  EXPECT_EQ(unknown->message, "hi");
  EXPECT_EQ(encodedHex(FileRejectedPayload{kID, 1, ""}), uuidHex() + "01" "0000");
  EXPECT_EQ(fileRejectedMessage(FileRejectedPayload::Reason::contentMismatch),
            "The file\u2019s contents didn\u2019t match what was sent.");
}

TEST(FilePayloads, ShortAndBadFieldsFail) {
  const std::string id = uuidHex();
  struct Case {
    const char* name;
    std::optional<CodecError> got;
    ReadError expected;
  };
  const Case cases[] = {
      {"chunk data longer than what remains",
       errorOf<FileChunkPayload>(id + "0000000000000000" "00000010" "0102"), ReadError::outOfBounds},
      {"offer name not UTF-8", errorOf<FileOfferPayload>(id + "0001ff" "0000000000000001"), ReadError::invalidUTF8},
      {"request identifier not a UUID", errorOf<FileRequestPayload>("0003414243"), ReadError::invalidUUID},
      {"progress cut short", errorOf<FileProgressPayload>(id + "00000000"), ReadError::outOfBounds},
      {"received name cut short", errorOf<FileReceivedPayload>(id + "0000000000000001" "0005"), ReadError::outOfBounds},
      {"rejected message cut short", errorOf<FileRejectedPayload>(id + "01" "0005" "61"), ReadError::outOfBounds},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got) << c.name;
    EXPECT_EQ(*c.got, CodecError(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace protocol
