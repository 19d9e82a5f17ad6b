// The backend's answers to checkout, checkout status, plan switch and portal
// requests, through the real request code: any status and body ends in a
// result, and what is accepted holds only https addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "billing/billing_requests.hpp"
#include "support/answering_https.hpp"

namespace {

billing::BackendEndpoint endpoint(std::shared_ptr<platform::HttpsClient> client) {
  billing::BackendEndpoint out;
  out.projectURL = "https://backend.invalid";
  out.publishableKey = "publishable";
  out.accessToken = []() -> boost::asio::awaitable<std::optional<std::string>> { co_return "token"; };
  out.session = std::move(client);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto client = std::make_shared<fuzzing::AnsweringClient>(fuzzing::readAnswer(data + 1, size - 1));
  billing::RemoteDodoCheckout checkout(endpoint(client));
  switch (data[0] % 4) {
    case 0: {
      auto session = fuzzing::runToEnd(checkout.create("product"));
      if (!session) std::abort();
      if (*session && !billing::isHttpsURL((*session)->checkoutURL)) std::abort();
      break;
    }
    case 1:
      if (!fuzzing::runToEnd(checkout.status("session"))) std::abort();
      break;
    case 2:
      if (!fuzzing::runToEnd(checkout.changePlan("product"))) std::abort();
      break;
    case 3: {
      auto url = fuzzing::runToEnd(checkout.portal());
      if (!url) std::abort();
      if (*url && !billing::isHttpsURL(**url)) std::abort();
      break;
    }
  }
  if (client->requests != 1) std::abort();
  return 0;
}
