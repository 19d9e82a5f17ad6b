/*
 * Connects the session's review controls to the window and translates failures into the session's
 * error kinds. Opening, closing and refreshing first build a registrar, while device, account and
 * eligibility calls go straight to the window. A registrar that cannot be made stops an opening or
 * a refresh, but not a close.
 */
#include "review/review_window_service.hpp"

namespace review {

using session::ReviewPairingError;

ReviewWindowService::ReviewWindowService(std::shared_ptr<ReviewPairingWindow> window, RegistrarSource source)
    : window_(std::move(window)), source_(std::move(source)) {}

boost::asio::awaitable<std::expected<std::shared_ptr<HostReviewWindowRegistrar>, HostReviewWindowRegistrar::MakeError>>
ReviewWindowService::makeRegistrar() {
  // NotLinked is the starting value, so a service without a source reports the same as an account
  // that is not linked.
  std::expected<std::shared_ptr<HostReviewWindowRegistrar>, HostReviewWindowRegistrar::MakeError> made =
      std::unexpected(HostReviewWindowRegistrar::NotLinked{});
  if (source_) {
    auto source = source_();
    auto making = HostReviewWindowRegistrar::make(std::move(source));
    made = co_await std::move(making);
  }
  co_return made;
}

boost::asio::awaitable<std::expected<void, ReviewPairingError>> ReviewWindowService::open(int days,
                                                                                          protocol::Bytes accountTag) {
  // openState admits no empty tag, so a window opened with one could not be used by any phone.
  if (accountTag.empty()) co_return std::unexpected(ReviewPairingError{ReviewPairingError::Kind::notLinked, "not linked"});
  auto registrar = co_await makeRegistrar();
  if (!registrar) {
    // An error that carries text becomes failed with that text; otherwise the session is told
    // notLinked.
    if (const auto* text = std::get_if<std::string>(&registrar.error()))
      co_return std::unexpected(ReviewPairingError{ReviewPairingError::Kind::failed, *text});
    co_return std::unexpected(ReviewPairingError{ReviewPairingError::Kind::notLinked, "not linked"});
  }
  auto opening = window_->open(days, std::move(accountTag), *registrar);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(ReviewPairingError{ReviewPairingError::Kind::failed, opened.error().description});
  co_return std::expected<void, ReviewPairingError>{};
}

boost::asio::awaitable<void> ReviewWindowService::close() {
  auto made = co_await makeRegistrar();
  std::shared_ptr<HostReviewWindowRegistrar> registrar;
  // On failure the pointer stays null, and the window then ends locally without telling the
  // backend.
  if (made) registrar = *made;
  auto closing = window_->close(std::move(registrar));
  co_await std::move(closing);
}

void ReviewWindowService::removeDevice(const protocol::Uuid& device) { window_->removeDevice(device); }

bool ReviewWindowService::isReviewDevice(const protocol::Uuid& device) const { return window_->isReviewDevice(device); }

void ReviewWindowService::accountChanged(const std::optional<protocol::Bytes>& tag, bool settled) {
  window_->accountChanged(tag, settled);
}

void ReviewWindowService::setEligible(bool eligible) { window_->setEligible(eligible); }

boost::asio::awaitable<void> ReviewWindowService::refresh() {
  auto registrar = co_await makeRegistrar();
  if (!registrar) co_return;
  auto asking = (*registrar)->status();
  auto status = co_await std::move(asking);
  // No answer is not a revocation: without a status, the window and its eligibility stay as they
  // were.
  if (!status) co_return;
  window_->reconcile(*status);
}

}  // namespace review
