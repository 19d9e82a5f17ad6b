/*
 * Drives a feed from an account store and a picture source on an io_context that the tests poll by
 * hand. The published views are collected in a vector, so each step is checked by the vector's
 * size and its newest entry. Store and announced picture changes are looked for after a poll,
 * while setAvatar and followPicture are checked straight after the call. Each feed lives in an
 * inner scope, so the code after the brace can show that a destroyed feed neither publishes nor
 * reads the picture.
 */
#include "presentation/account_store_feed.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "account/account_store.hpp"
#include "account/fake_account_service.hpp"

namespace {

using presentation::AccountEnvironmentView;

TEST(AccountStoreFeed, PublishesEachChangeOnceAndSignsTheStoreOut) {
  boost::asio::io_context io;
  accounttest::FakeAccountService service;
  auto store = account::AccountStore::make(io.get_executor(), service, [](const std::string&) {});
  std::vector<AccountEnvironmentView> published;
  {
    presentation::AccountStoreFeed feed(io.get_executor(), store, true,
                                        [&](const AccountEnvironmentView& view) { published.push_back(view); });
    // The constructor publishes the signed-out view itself; nothing has been polled yet.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(presentation::isSignedIn(published.back()));

    store->didSignIn(accounttest::makeAccount());
    io.poll();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(presentation::isSignedIn(published.back()));
    EXPECT_EQ(published.back().account->email, "ann@example.com");
    feed.setAvatar(protocol::Bytes{1, 2, 3});
    // The same bytes again add no view: 2 so far plus 1 for the first call make 3.
    feed.setAvatar(protocol::Bytes{1, 2, 3});
    EXPECT_EQ(published.size(), 3u);
    EXPECT_EQ(published.back().avatar, (protocol::Bytes{1, 2, 3}));

    feed.signOut();
    // A poll that runs out of work leaves the context stopped, and a stopped context runs no
    // handlers until restart().
    io.restart();
    io.poll();
    EXPECT_EQ(service.signOuts, 1);
    EXPECT_FALSE(presentation::isSignedIn(published.back()));
    EXPECT_FALSE(published.back().avatar);  // the picture goes with the account
  }
  // A change after the feed has gone reaches nobody.
  const auto count = published.size();
  store->didSignIn(accounttest::makeAccount());
  io.restart();
  io.poll();
  EXPECT_EQ(published.size(), count);
  store.reset();
  service.ended.close();
  io.restart();
  io.poll();
}

// The picture source announces before it changes, as the account
// environment does when a download lands: the feed reads it afterwards, and
// not at all once it has gone.
TEST(AccountStoreFeed, FollowsThePictureSourceAfterEachAnnouncedChange) {
  boost::asio::io_context io;
  accounttest::FakeAccountService service;
  auto store = account::AccountStore::make(io.get_executor(), service, [](const std::string&) {});
  store->didSignIn(accounttest::makeAccount());
  io.poll();
  app::ObjectWillChange changes;
  std::optional<protocol::Bytes> picture = protocol::Bytes{7};
  int reads = 0;
  std::vector<AccountEnvironmentView> published;
  {
    presentation::AccountStoreFeed feed(io.get_executor(), store, true,
                                        [&](const AccountEnvironmentView& view) { published.push_back(view); });
    feed.followPicture(changes, [&] {
      ++reads;
      return picture;
    });
    EXPECT_EQ(published.back().avatar, (protocol::Bytes{7}));

    // A read made inside announce() would still find {7}, so seeing {8, 9} proves the later read.
    changes.announce();
    picture = protocol::Bytes{8, 9};
    io.restart();
    io.poll();
    EXPECT_EQ(published.back().avatar, (protocol::Bytes{8, 9}));

    changes.announce();
    // An absent picture has to clear the avatar, not leave {8, 9} standing.
    picture.reset();
    io.restart();
    io.poll();
    EXPECT_FALSE(published.back().avatar);
  }
  const auto before = reads;
  changes.announce();
  io.restart();
  io.poll();
  EXPECT_EQ(reads, before);
  store.reset();
  service.ended.close();
  io.restart();
  io.poll();
}

}  // namespace
