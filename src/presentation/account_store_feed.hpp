#pragma once
// What the window reads of the account store, republished after each of
// its changes, and the store's sign-out for the account menu. Host thread.
#include <functional>
#include <memory>
#include <optional>

#include "app/object_will_change.hpp"
#include "platform/executor.hpp"
#include "presentation/account_pages.hpp"

namespace account {
class AccountStore;
}

namespace presentation {

class AccountStoreFeed {
 public:
  using Publish = std::function<void(const AccountEnvironmentView&)>;
  // Publishes the store's state now and after each change it announces.
  AccountStoreFeed(platform::Executor host, std::shared_ptr<account::AccountStore> store, bool configured,
                   Publish publish);
  ~AccountStoreFeed();
  AccountStoreFeed(const AccountStoreFeed&) = delete;
  AccountStoreFeed& operator=(const AccountStoreFeed&) = delete;

  // The signed-in account's downloaded picture; none drops it.
  void setAvatar(std::optional<protocol::Bytes> avatar);
  // Takes the picture from `picture` now and after each change `changes`
  // announces (before it changes, as the store does). The source outlives
  // the feed, which ends on the host thread.
  void followPicture(app::ObjectWillChange& changes, std::function<std::optional<protocol::Bytes>()> picture);
  // Signs the store out; the result comes back as the next publication.
  void signOut();
  const AccountEnvironmentView& current() const { return current_; }

 private:
  void read();

  platform::Executor host_;
  std::shared_ptr<account::AccountStore> store_;
  bool configured_;
  Publish publish_;
  std::optional<protocol::Bytes> avatar_;
  AccountEnvironmentView current_;
  bool published_ = false;
  app::ScopedToken watch_;
  app::ScopedToken pictureWatch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace presentation
