/*
 * Reads the account store into one plain value and hands it to a callback when it differs from the
 * last one published. Store changes, picture changes and setAvatar all end in read().
 * Announcements only post to the host executor, since they come before the change they announce.
 */
#include "presentation/account_store_feed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "account/account_store.hpp"

namespace presentation {

AccountStoreFeed::AccountStoreFeed(platform::Executor host, std::shared_ptr<account::AccountStore> store, bool configured,
                                   Publish publish)
    : host_(std::move(host)), store_(std::move(store)), configured_(configured), publish_(std::move(publish)) {
  // The store announces before it changes: the new state is read once the
  // change has been made.
  watch_ = store_->objectWillChange().subscribe([this, alive = std::weak_ptr<bool>(alive_)] {
    // The weak token drops a read still queued when the feed is gone. This relies on the feed
    // being destroyed on the host thread, so it cannot vanish between the check and the read.
    boost::asio::post(host_, [this, alive] {
      if (alive.lock()) read();
    });
  });
  read();
}

AccountStoreFeed::~AccountStoreFeed() { *alive_ = false; }

void AccountStoreFeed::setAvatar(std::optional<protocol::Bytes> avatar) {
  avatar_ = std::move(avatar);
  read();
}

void AccountStoreFeed::followPicture(app::ObjectWillChange& changes,
                                     std::function<std::optional<protocol::Bytes>()> picture) {
  pictureWatch_ = changes.subscribe([this, picture, alive = std::weak_ptr<bool>(alive_)] {
    boost::asio::post(host_, [this, picture, alive] {
      if (alive.lock()) setAvatar(picture());
    });
  });
  setAvatar(picture());
}

// The coroutine holds its own reference to the store, so the sign-out does not depend on the feed
// staying alive.
void AccountStoreFeed::signOut() {
  boost::asio::co_spawn(host_, [store = store_]() -> boost::asio::awaitable<void> { co_await store->signOut(); },
                        boost::asio::detached);
}

void AccountStoreFeed::read() {
  AccountEnvironmentView next;
  next.configured = configured_;
  next.account = store_->account();
  // A picture belongs to the account it was fetched for; none while signed out.
  if (next.account) next.avatar = avatar_;
  // An unconfigured, signed-out state equals the default current_, so published_ is what lets the
  // first read through.
  if (published_ && next == current_) return;
  published_ = true;
  current_ = std::move(next);
  if (publish_) publish_(current_);
}

}  // namespace presentation
