/*
 * Builds canned answers in memory: two JSON billing statuses that share one plan builder, and a
 * PNG encoded with libpng's simplified API. Both statuses have the same top-level keys, so
 * swapping one for the other changes only the values. Each call builds a fresh value.
 */
#pragma once
// What the window tests' fake backends answer with: the account's billing
// status and a picture.
#include <png.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace e2e_window {

inline nlohmann::json billingPlan(const char* id, const char* name, int rank, bool isDefault) {
  // A braced list becomes a JSON object only when each element is a pair that starts with a
  // string. The empty list is spelled json::array() because empty braces would not give an array.
  return {{"id", id}, {"name", name}, {"rank", rank}, {"default", isDefault}, {"included_credits", 1},
          {"grant_interval", "1 month"}, {"concurrent_tasks", 1}, {"task_budget_max_credits", 1},
          {"eligible_model_count", 1}, {"topup_eligible", false}, {"products", nlohmann::json::array()}};
}

// The free plan, with nothing for sale.
inline nlohmann::json freeAccount() {
  return {{"mode", "enforce"},
          {"plan", "free"},
          {"plan_name", "Free"},
          {"dodo_purchases_available", false},
          {"plans", {billingPlan("free", "Free", 1, true)}},
          {"usage", {{"state", "ok"}, {"percent_remaining", 80}, {"period_end", "2030-03-14T00:00:00.000Z"}}},
          {"dodo_offers", nlohmann::json::array()}};
}

// The free plan with upgrades to Lite and Pro for sale, and the usage
// running low.
inline nlohmann::json freeAccountWithUpgrades() {
  // Each offer's plan matches an id in plans, and its amount is in minor units: 400 is shown as
  // $4.
  return {{"mode", "enforce"},
          {"plan", "free"},
          {"plan_name", "Free"},
          {"dodo_purchases_available", true},
          {"plans",
           {billingPlan("free", "Free", 1, true), billingPlan("lite", "Lite", 2, false),
            billingPlan("pro", "Pro", 3, false)}},
          {"usage", {{"state", "nearing"}, {"percent_remaining", 12}, {"period_end", "2030-03-14T00:00:00.000Z"}}},
          {"dodo_offers",
           {{{"product_id", "prod_lite"}, {"plan", "lite"}, {"plan_name", "Lite"}, {"period", "1 month"},
             {"price", {{"amount_minor", 400}, {"currency", "USD"}, {"display", "$4"}}}},
            {{"product_id", "prod_pro"}, {"plan", "pro"}, {"plan_name", "Pro"}, {"period", "1 month"},
             {"price", {{"amount_minor", 900}, {"currency", "USD"}, {"display", "$9"}}}}}}};
}

// A solid red PNG `side` pixels square.
inline std::string redPicture(std::uint32_t side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_RGB;
  // Three bytes a pixel and no row padding: a side of 2 gives 12 bytes, with red set at 0, 3, 6
  // and 9.
  std::vector<std::uint8_t> pixels(std::size_t(side) * side * 3, 0);
  for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 255;
  png_alloc_size_t size = 0;
  // Without a buffer libpng only reports the size needed, which the string must have before the
  // second call writes into it.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

}  // namespace e2e_window
