/*
 * Pins the bit rate and frame rate limits of each quality profile and link class, then the rules
 * built on them. The ceiling from bitRateCeiling() is passed on to startBitRate(), and
 * VideoRateMemory holds rates by phone and link class.
 */
#include "video/quality.hpp"

#include <gtest/gtest.h>

namespace video {
namespace {

TEST(QualityTest, CeilingsAndFrameRates) {
  struct Case {
    QualityProfile profile;
    std::int64_t lan, remote, relay;
    int fps;
  };
  // Only auto_ treats the relay differently, with 2'000'000 in place of 10'000'000.
  const Case cases[] = {
      {QualityProfile::auto_, 10'000'000, 10'000'000, 2'000'000, 120},
      {QualityProfile::low, 2'000'000, 2'000'000, 2'000'000, 30},
      {QualityProfile::balanced, 10'000'000, 10'000'000, 10'000'000, 60},
      {QualityProfile::high, 16'000'000, 16'000'000, 16'000'000, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.profile));
    EXPECT_EQ(bitRateCeiling(c.profile, LinkClass::lan), c.lan);
    EXPECT_EQ(bitRateCeiling(c.profile, LinkClass::remote), c.remote);
    EXPECT_EQ(bitRateCeiling(c.profile, LinkClass::relay), c.relay);
    EXPECT_EQ(maxFrameRate(c.profile), c.fps);
  }
  EXPECT_EQ(captureFrameRate(120, QualityProfile::high), 120);
  EXPECT_EQ(captureFrameRate(120, QualityProfile::low), 30);
  // With no known refresh rate the result is 60, still capped by the profile: `high` allows 120
  // but gives 60, `low` gives 30.
  EXPECT_EQ(captureFrameRate(std::nullopt, QualityProfile::high), 60);
  EXPECT_EQ(captureFrameRate(std::nullopt, QualityProfile::low), 30);
}

TEST(QualityTest, StartRates) {
  const auto relayCeiling = bitRateCeiling(QualityProfile::auto_, LinkClass::relay);
  // On a relay the given rate is cut to the ceiling, so 5'000'000 becomes 2'000'000 while 700'000
  // stays. Without a rate it is 1'000'000. The other link classes return nothing, even when a rate
  // is given.
  EXPECT_EQ(startBitRate(LinkClass::relay, 5'000'000, relayCeiling), 2'000'000);
  EXPECT_EQ(startBitRate(LinkClass::relay, 3'000'000, relayCeiling), 2'000'000);
  EXPECT_EQ(startBitRate(LinkClass::relay, 700'000, relayCeiling), 700'000);
  EXPECT_EQ(startBitRate(LinkClass::relay, std::nullopt, relayCeiling), 1'000'000);
  EXPECT_EQ(startBitRate(LinkClass::lan, 700'000, 10'000'000), std::nullopt);
  EXPECT_EQ(startBitRate(LinkClass::remote, std::nullopt, 10'000'000), std::nullopt);
}

TEST(QualityTest, RateMemoryKeepsOneRatePerPhoneAndLinkClass) {
  VideoRateMemory memory;
  const auto phone = protocol::Uuid::random();
  const auto other = protocol::Uuid::random();
  EXPECT_EQ(memory.rate(phone, LinkClass::relay), std::nullopt);
  memory.remember(3'000'000, phone, LinkClass::lan);
  memory.remember(900'000, phone, LinkClass::relay);
  // The later rate replaces the earlier one although it is lower, so the memory holds the latest
  // value and not the highest.
  memory.remember(800'000, phone, LinkClass::relay);
  EXPECT_EQ(memory.rate(phone, LinkClass::lan), 3'000'000);
  EXPECT_EQ(memory.rate(phone, LinkClass::relay), 800'000);
  EXPECT_EQ(memory.rate(phone, LinkClass::remote), std::nullopt);
  EXPECT_EQ(memory.rate(other, LinkClass::lan), std::nullopt);
  EXPECT_EQ(&VideoRateMemory::shared(), &VideoRateMemory::shared());
}

}  // namespace
}  // namespace video
