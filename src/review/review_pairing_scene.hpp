#pragma once
// What the "Review Pairing" window is built with: the window model, the
// account's e-mail address and this computer's link as they are now, and
// the session manager's review operations. Everything here runs on the host
// thread.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "review/review_pairing_window.hpp"

namespace review {

struct ReviewPairingScene {
  std::shared_ptr<ReviewPairingWindow> window;
  // None while nobody is signed in.
  std::function<std::optional<std::string>()> accountEmail;
  // None when this computer's identity does not load.
  std::function<std::optional<std::string>()> link;
  // Whether the window opened for that many days.
  std::function<boost::asio::awaitable<bool>(int days)> open;
  std::function<boost::asio::awaitable<void>()> close;
  // Starts its own task: the backend's status, reconciled with the model.
  std::function<void()> refresh;
};

}  // namespace review
