/*
 * Sends JSON POST requests to the two backend functions and turns the answers into typed results.
 * Both paths first ask the endpoint for a token and end as signedOut, with nothing sent, when
 * there is none. The status path maps HTTP codes directly in fetch. The checkout calls share post,
 * which returns the raw body of a 200, and each call then picks out its own fields. A call that
 * lacks a field it needs fails with the code bad_answer.
 */
#include "billing/billing_requests.hpp"

#include "account/url.hpp"
#include "billing/json_read.hpp"
#include "platform/internet_date.hpp"

namespace billing {

using json = nlohmann::json;

namespace {

std::string functionURL(const std::string& projectURL, std::string_view name) {
  std::string url = projectURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/functions/v1/";
  url += name;
  return url;
}

// Compact, keys sorted; none when the writer refuses (text that is not UTF-8).
std::optional<std::string> compact(const json& body) {
  // dump() throws on invalid UTF-8. Catching it here lets each caller choose its own fallback:
  // requestBody sends a fixed body, bodyOf gives empty text.
  try {
    return body.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Needs a real token, so fetch and post check for one before they call this. The timeout comes
// from the calling object, 15 seconds for status and 20 for checkout unless changed.
platform::HttpsRequest request(const BackendEndpoint& endpoint, std::string_view function, const std::string& token,
                               std::string body, std::chrono::milliseconds timeout) {
  platform::HttpsRequest r;
  r.method = "POST";
  r.url = functionURL(endpoint.projectURL, function);
  r.headers.push_back({"content-type", "application/json"});
  r.headers.push_back({"apikey", endpoint.publishableKey});
  r.headers.push_back({"authorization", "Bearer " + token});
  r.body = std::move(body);
  r.timeout = timeout;
  return r;
}

// Parsing runs with exceptions off. Broken JSON, arrays and bare values all become an empty
// object, so later lookups find nothing instead of meeting a wrong type.
json objectOf(std::string_view body) {
  auto parsed = json::parse(body.begin(), body.end(), nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

}  // namespace

// The host is optional and may also hold empty text; both cases count as having no host.
bool isHttpsURL(std::string_view text) {
  auto url = account::parseURL(text);
  return url && url->scheme == "https" && url->host && !url->host->empty();
}

// A store name that cannot be written as JSON is left out rather than costing the whole request.
// The literal repeats the base body, so a change to the catalogue number must be made in both
// places.
std::string RemoteBillingStatus::requestBody(const std::optional<std::string>& purchaseStore) {
  json body{{"catalogue", 2}};
  if (purchaseStore) body["purchase_store"] = *purchaseStore;
  return compact(body).value_or(R"({"catalogue":2})");
}

boost::asio::awaitable<std::expected<BillingStatus, BillingStatusFailure>> RemoteBillingStatus::fetch() {
  std::optional<std::string> token;
  if (endpoint_.accessToken) token = co_await endpoint_.accessToken();
  if (!token) co_return std::unexpected(BillingStatusFailure::signedOut);
  auto answer = co_await endpoint_.session->send(
      request(endpoint_, "billing-status", *token, requestBody(purchaseStore), timeout));
  if (!answer) co_return std::unexpected(BillingStatusFailure::offline);
  switch (answer->status) {
    // The decoder's error text is dropped here; callers learn only that the status is unavailable.
    case 200: {
      auto status = decodeBillingStatus(answer->body);
      if (!status) co_return std::unexpected(BillingStatusFailure::unavailable);
      co_return std::move(*status);
    }
    // A missing function counts as a successful answer with mode "off", for which hasActiveMode()
    // is false, and not as a failure.
    case 404: co_return emptyStatus("off");
    case 401: co_return std::unexpected(BillingStatusFailure::signedOut);
    // Other success codes land here too: a 204, for example, is unavailable.
    default: co_return std::unexpected(BillingStatusFailure::unavailable);
  }
}

// The HTTP status chooses the kind, and the body decides it only for a 409. Status 500 with a body
// that is not JSON becomes unavailable with the code "http_500".
DodoCheckoutFailure DodoCheckoutFailure::fromAnswer(int status, std::string_view body) {
  using Kind = DodoCheckoutFailure::Kind;
  const json answer = objectOf(body);
  auto text = [&](const char* key) { return jsonread::lenientText(answer, key); };
  std::string code = text("error").value_or("http_" + std::to_string(status));
  // Adds the provider's details to the code, with "-" for each one missing, for example
  // "provider_unavailable step=- provider_status=502 provider_code=-". Only notFound and
  // unavailable carry the code onward; the other kinds discard it.
  if (code == "provider_unavailable") {
    auto providerStatus = jsonread::member(answer, "provider_status");
    std::optional<std::int64_t> number;
    // Only a JSON integer is accepted, so 502.0 or "502" shows as "-".
    if (providerStatus && providerStatus->is_number_integer()) number = jsonread::integerOf(*providerStatus);
    code += " step=" + text("step").value_or("-");
    code += " provider_status=" + (number ? std::to_string(*number) : std::string("-"));
    code += " provider_code=" + text("provider_code").value_or("-");
  }
  switch (status) {
    case 401: return of(Kind::signedOut);
    case 403: return of(Kind::purchasesUnavailable);
    case 404: return notFound(std::move(code));
    // A conflict has several meanings, so the code picks the kind. An unknown code is kept inside
    // unavailable instead of being forced into one of the known cases.
    case 409:
      if (code == "already_subscribed") return alreadySubscribed(text("store"));
      if (code == "already_on_plan") return of(Kind::alreadyOnPlan);
      if (code == "email_required") return of(Kind::emailRequired);
      return unavailable(std::move(code));
    case 423: return of(Kind::accountReview);
    case 429: return of(Kind::tooManyRequests);
    default: return unavailable(std::move(code));
  }
}

// The body is a value parameter because the frame must hold it across the wait for the token.
boost::asio::awaitable<CheckoutResult<std::string>> RemoteDodoCheckout::post(std::string body) {
  std::optional<std::string> token;
  if (endpoint_.accessToken) token = co_await endpoint_.accessToken();
  if (!token) co_return std::unexpected(DodoCheckoutFailure::of(DodoCheckoutFailure::Kind::signedOut));
  auto answer = co_await endpoint_.session->send(request(endpoint_, "billing-checkout", *token, std::move(body), timeout));
  if (!answer) co_return std::unexpected(DodoCheckoutFailure::of(DodoCheckoutFailure::Kind::offline));
  if (answer->status != 200) co_return std::unexpected(DodoCheckoutFailure::fromAnswer(answer->status, answer->body));
  co_return std::move(answer->body);
}

namespace {

const DodoCheckoutFailure badAnswer = DodoCheckoutFailure::unavailable("bad_answer");

std::string bodyOf(const json& body) { return compact(body).value_or(""); }
// Built outside the coroutines: g++ 12 cannot keep an initializer list in a coroutine frame.
std::string actionBody(const char* action) { return bodyOf(json{{"action", action}}); }
// For "create", "product_id" and "p1" this gives {"action":"create","product_id":"p1"}.
std::string actionBody(const char* action, const char* key, const std::string& value) {
  return bodyOf(json{{"action", action}, {key, value}});
}

}  // namespace

boost::asio::awaitable<CheckoutResult<DodoCheckoutSession>> RemoteDodoCheckout::create(std::string productID) {
  auto body = co_await post(actionBody("create", "product_id", productID));
  if (!body) co_return std::unexpected(body.error());
  const json answer = objectOf(*body);
  auto sessionID = jsonread::lenientText(answer, "session_id");
  auto url = jsonread::lenientText(answer, "checkout_url");
  // Both fields are required, and an address that is not https is refused here, before a caller
  // could open it. Expiry and reuse may be missing without failing the session.
  if (!sessionID || !url || !isHttpsURL(*url)) co_return std::unexpected(badAnswer);
  DodoCheckoutSession session{*sessionID, *url, std::nullopt, false};
  if (auto expires = jsonread::lenientText(answer, "expires_at")) session.expiresAt = platform::parseInternetDate(*expires);
  session.reused = jsonread::lenientFlag(answer, "reused").value_or(false);
  co_return session;
}

boost::asio::awaitable<CheckoutResult<DodoCheckoutStatus>> RemoteDodoCheckout::status(std::string sessionID) {
  auto body = co_await post(actionBody("status", "session_id", sessionID));
  if (!body) co_return std::unexpected(body.error());
  const json answer = objectOf(*body);
  auto state = jsonread::lenientText(answer, "state");
  DodoCheckoutStatus status;
  // A missing state equals none of these words and ends as bad_answer, just like an unknown one.
  // Relying on the struct's default would report such an answer as pending.
  if (state == "pending") status.state = DodoCheckoutState::pending;
  else if (state == "active") status.state = DodoCheckoutState::active;
  else if (state == "failed") status.state = DodoCheckoutState::failed;
  else if (state == "expired") status.state = DodoCheckoutState::expired;
  else co_return std::unexpected(badAnswer);
  status.plan = jsonread::lenientText(answer, "plan");
  co_return status;
}

boost::asio::awaitable<CheckoutResult<std::string>> RemoteDodoCheckout::changePlan(std::string productID) {
  auto body = co_await post(actionBody("change_plan", "product_id", productID));
  if (!body) co_return std::unexpected(body.error());
  // Any text the backend sends is passed on unchanged; only a missing or unusable direction
  // becomes "upgrade".
  co_return jsonread::lenientText(objectOf(*body), "direction").value_or("upgrade");
}

boost::asio::awaitable<CheckoutResult<std::string>> RemoteDodoCheckout::portal() {
  // Only the action is sent, so the bearer token is what ties the request to an account.
  auto body = co_await post(actionBody("portal"));
  if (!body) co_return std::unexpected(body.error());
  auto url = jsonread::lenientText(objectOf(*body), "url");
  if (!url || !isHttpsURL(*url)) co_return std::unexpected(badAnswer);
  co_return *url;
}

}  // namespace billing
