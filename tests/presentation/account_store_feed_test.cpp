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
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(presentation::isSignedIn(published.back()));

    store->didSignIn(accounttest::makeAccount());
    io.poll();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(presentation::isSignedIn(published.back()));
    EXPECT_EQ(published.back().account->email, "ann@example.com");
    feed.setAvatar(protocol::Bytes{1, 2, 3});
    feed.setAvatar(protocol::Bytes{1, 2, 3});
    EXPECT_EQ(published.size(), 3u);
    EXPECT_EQ(published.back().avatar, (protocol::Bytes{1, 2, 3}));

    feed.signOut();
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

}  // namespace
