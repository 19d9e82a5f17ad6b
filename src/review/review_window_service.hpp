#pragma once
// What the session manager drives of the review window: opening, closing
// and reconciling with a registrar made afresh for each use, account
// changes and forgotten phones.
#include <functional>
#include <memory>

#include "review/host_review_window_registrar.hpp"
#include "review/review_pairing_window.hpp"
#include "session/session_services.hpp"

namespace review {

class ReviewWindowService final : public session::ReviewWindowControl {
 public:
  // What a registrar is made from at the moment of use.
  using RegistrarSource = std::function<HostReviewWindowRegistrar::Source()>;

  ReviewWindowService(std::shared_ptr<ReviewPairingWindow> window, RegistrarSource source);

  boost::asio::awaitable<std::expected<void, session::ReviewPairingError>> open(int days,
                                                                                protocol::Bytes accountTag) override;
  boost::asio::awaitable<void> close() override;
  void removeDevice(const protocol::Uuid& device) override;
  bool isReviewDevice(const protocol::Uuid& device) const override;
  void accountChanged(const std::optional<protocol::Bytes>& tag, bool settled) override;
  void setEligible(bool eligible) override;
  boost::asio::awaitable<void> refresh() override;

  ReviewPairingWindow& window() { return *window_; }

 private:
  boost::asio::awaitable<std::expected<std::shared_ptr<HostReviewWindowRegistrar>, HostReviewWindowRegistrar::MakeError>>
  makeRegistrar();

  std::shared_ptr<ReviewPairingWindow> window_;
  RegistrarSource source_;
};

}  // namespace review
