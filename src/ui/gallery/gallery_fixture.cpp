/*
 * Builds the fixed values that gallery pictures start from. fixture() assembles the full set and
 * takes its plan and updater from the smaller builders, which can also be called alone to replace
 * one part. Builders return by value, so a change made to one picture's copy does not reach
 * another. Times are offsets from the header's still clock, except the billing date, which is a
 * constant.
 */
#include "ui/gallery/gallery_fixture.hpp"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace gallery {

// Parsed during dynamic initialisation, so namespace-scope objects in other translation units must
// not read these ids while they are being initialised themselves.
const protocol::Uuid anaPhone = *protocol::Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
const protocol::Uuid workPhone = *protocol::Uuid::parse("7F9619FF-8B86-4011-B42D-00C04FC964FF");
const protocol::Uuid oldPhone = *protocol::Uuid::parse("8F9619FF-8B86-4011-B42D-00C04FC964FF");

billing::BillingStatus billingStatus(bool paid, bool paymentIssue) {
  using billing::BillingStatus;
  auto s = billing::emptyStatus("enforce");
  BillingStatus::Plan free{.id = "free", .name = "Free", .rank = 0, .isDefault = true};
  BillingStatus::Plan lite{.id = "lite", .name = "Lite", .rank = 1};
  BillingStatus::Plan pro{.id = "pro", .name = "Pro", .rank = 2};
  s.plans = {free, lite, pro};
  const auto offer = [](std::string id, std::string plan, std::string name, std::string period, std::int64_t price) {
    BillingStatus::DodoOffer o;
    o.productID = std::move(id);
    o.plan = std::move(plan);
    o.planName = std::move(name);
    o.period = std::move(period);
    // The price is in cents and its label in whole dollars: 1900 becomes "$19" and 19000 becomes
    // "$190".
    o.price = {price, "USD", "$" + std::to_string(price / 100)};
    return o;
  };
  s.dodoOffers = {offer("prod_lite", "lite", "Lite", "1 month", 900), offer("prod_pro", "pro", "Pro", "1 month", 1900),
                  offer("prod_pro_year", "pro", "Pro", "1 year", 19000)};
  s.dodoPurchasesAvailable = true;
  s.planName = "Free";
  // Midnight UTC, 27 days, 8 hours and 18 minutes after fixtureNow. The usage period and the paid
  // subscription both end on it, so the two dates agree.
  const billing::Date april1(std::chrono::seconds(1775001600));
  BillingStatus::Usage usage;
  usage.percentUsed = 62;
  usage.percentRemaining = 38;
  usage.periodEnd = april1;
  s.usage = usage;
  // The usage above applies to both cases; paymentIssue has an effect only when paid is true,
  // since it is stored in the subscription.
  if (paid) {
    s.plan = "lite";
    s.planName = "Lite";
    s.productID = "prod_lite";
    s.paidUntil = april1;
    s.subscription = BillingStatus::Subscription{.willRenew = true, .billingIssue = paymentIssue, .store = "dodo"};
  }
  return s;
}

ui::PlanBillingValues loadedPlan(billing::BillingStatus status) {
  ui::PlanBillingValues v;
  v.load = billing::BillingModel::Load::loaded(std::move(status));
  v.canUpgrade = true;
  return v;
}

updates::MacUpdateState updaterAtRest() {
  updates::MacUpdateState s;
  s.configured = true;
  s.version = "1.4.0";
  s.build = "140";
  s.canCheck = true;
  s.lastResult = updates::MacUpdateState::LastResult::upToDate;
  s.lastChecked = fixtureNow - std::chrono::minutes(1);
  return s;
}

updates::MacUpdateState updaterOffering(bool web) {
  using State = updates::MacUpdateState;
  // Starting from the updater at rest keeps 1.4.0 as the installed version and the same last
  // check; the offer is laid over them.
  auto s = updaterAtRest();
  s.web = web;
  s.lastResult = State::LastResult::updateAvailable;
  s.available = State::Update{"1.5.0", "150", {"Pairing over the relay starts faster", "The sidebar shows updates"}};
  if (web) {
    s.downloadURL = "https://downloads.example/t.tar.xz";
    s.downloadSHA256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  }
  return s;
}

protocol::Bytes ownerPhoto() {
  QImage picture(160, 160, QImage::Format_RGB888);
  // Red runs from 40 to 119 across and green from 90 to 143 down, so the channels stay within 255.
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixelColor(x, y, QColor(40 + x / 2, 90 + y / 3, 160));
  QByteArray png;
  // The buffer writes into png, so the result is an encoded PNG file and not raw pixels.
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return protocol::Bytes(png.begin(), png.end());
}

Fixture fixture() {
  Fixture f;
  auto& s = f.snapshot;
  s.paired = {{anaPhone, "Ana’s phone", {}, fixtureSeen, false}, {workPhone, "Work phone", {}, fixtureSeen, false}};
  s.anywhere = app::MacAnywhereDisplay::of(app::MacAnywhereDisplay::Kind::on);
  s.screenRecording = true;
  s.accessibility = true;

  f.facts.account = {true, presentation::AccountFacts::State::signedIn, true, false, false};
  f.environment.configured = true;
  f.environment.account = account::Account{"0F3E1C2A-1111-4222-8333-444455556666", std::string("ana@example.com"),
                                           {std::string("Ana Lima"), account::AuthProvider::google, std::nullopt}};
  f.plan = loadedPlan(billingStatus(true));
  f.update = updaterAtRest();

  f.signIn.flow.screen = account::AuthFlow::Screen::welcome;
  f.signIn.flow.sentTo = "owner@example.com";
  f.signIn.flow.emailInput = "owner@example.com";

  f.review.eligible = true;
  f.review.accountEmail = "reviewer@example.com";
  f.review.link = "mactavrin://review-pair?v=1&mac=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0&k=q83vEjRWeJCrze8SNFZ4kA";
  return f;
}

}  // namespace gallery
