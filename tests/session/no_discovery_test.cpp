/*
 * Checks that a NoDiscovery object lets its own browsers find what its own advertisers announce,
 * matched by service type, with nothing left after the advertiser is cancelled.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/no_discovery.hpp"

namespace {

TEST(NoDiscovery, BrowsingFindsTheAdvertisementsOfThisProcessUntilTheyAreCancelled) {
  session::NoDiscovery discovery;
  // The browser is cancelled right after start(), so results count only if they are delivered
  // during start(); no callback at all also gives an empty list.
  auto browse = [&](const std::string& type) {
    std::vector<session::BrowseResult> seen;
    auto browser = discovery.makeBrowser();
    browser->start(type, "", {[&](std::vector<session::BrowseResult> results) { seen = std::move(results); }, {}});
    browser->cancel();
    return seen;
  };
  EXPECT_TRUE(browse("_sorvell._tcp").empty());

  session::TxtRecord txt;
  txt.set("id", "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  auto advertiser = discovery.makeAdvertiser();
  bool established = false;
  advertiser->start({"Mac", "_sorvell._tcp", "", txt, 40123}, {[&] { established = true; }, {}});
  // Nothing runs in between, so the callback must have come from within start().
  EXPECT_TRUE(established);
  const auto found = browse("_sorvell._tcp");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Mac");
  EXPECT_EQ(found[0].txt, txt);
  EXPECT_TRUE(browse("_other._tcp").empty());

  advertiser->cancel();
  EXPECT_TRUE(browse("_sorvell._tcp").empty());
}

}  // namespace
