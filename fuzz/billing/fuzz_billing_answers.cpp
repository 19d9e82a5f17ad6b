// The backend's billing answers and the billing memory read back from user
// defaults. The first byte picks the reader: 0 the status body, 1 a checkout
// refusal (the next byte picks its HTTP status), 2 a kept usage pause, 3 the
// pending purchases, 4 a date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "billing/billing_model.hpp"
#include "billing/checkout_model.hpp"
#include "platform/internet_date.hpp"
#include "platform/log.hpp"

namespace {

constexpr int statuses[] = {0, 200, 401, 403, 404, 409, 423, 429, 500, 502};

// The backend's code as the checkout's log line shows it: clipped, and
// with nothing in it that could break or forge a line.
void checkLogged(const std::string& code) {
  constexpr std::string_view prefix = "billing-checkout refused: ";
  const platform::logdetail::Arg args[] = {platform::logdetail::makeArg(code)};
  const auto line = platform::logdetail::render("billing-checkout refused: %{public}.200s", args, 1);
  if (line.size() > prefix.size() + 200) std::abort();
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0:
      if (auto status = billing::decodeBillingStatus(text)) {
        (void)status->renewal();
        (void)status->currentStore();
        (void)status->grantsMonthly();
        if (status->grant) (void)status->grant->paidStore();
      }
      break;
    case 1: {
      if (text.empty()) break;
      const int status = statuses[static_cast<unsigned char>(text[0]) % std::size(statuses)];
      auto failure = billing::DodoCheckoutFailure::fromAnswer(status, text.substr(1));
      checkLogged(billing::logCode(failure));
      (void)billing::refusalFor(failure);
      break;
    }
    case 2:
      if (auto kept = billing::BillingModel::decodeKeptPause(text)) {
        if (!billing::BillingModel::decodeKeptPause(billing::BillingModel::encodeKeptPause(*kept))) std::abort();
      }
      break;
    case 3:
      if (auto purchases = billing::BillingModel::decodePendingPurchases(text)) {
        auto again = billing::BillingModel::decodePendingPurchases(billing::BillingModel::encodePendingPurchases(*purchases));
        if (!again || again->size() != purchases->size()) std::abort();
      }
      break;
    case 4: (void)platform::parseInternetDate(text); break;
  }
  return 0;
}
