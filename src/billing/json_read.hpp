#pragma once
// Reading members of the backend's JSON answers by the rules the billing
// answers share: a missing or null member gives the default, a member of
// another type either fails its object or is dropped, as each field says.
// Internal to the billing library.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include "billing/billing_status.hpp"
#include "platform/internet_date.hpp"

namespace billing::jsonread {

using json = nlohmann::json;
template <typename T>
using Read = std::expected<T, std::string>;

inline const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

inline std::unexpected<std::string> bad(const char* key) { return std::unexpected(std::string(key)); }

// JSON integers, and numbers with no fraction that fit, as a signed 64-bit integer.
inline std::optional<std::int64_t> integerOf(const json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

inline Read<std::optional<std::string>> optionalText(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return bad(key);
  return std::optional<std::string>(v->get<std::string>());
}
inline std::optional<std::string> lenientText(const json& o, const char* key) {
  auto read = optionalText(o, key);
  return read ? *read : std::nullopt;
}
inline Read<std::string> requiredText(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v || !v->is_string()) return bad(key);
  return v->get<std::string>();
}

inline Read<std::optional<std::int64_t>> optionalInteger(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v) return std::optional<std::int64_t>();
  auto n = integerOf(*v);
  if (!n) return bad(key);
  return std::optional<std::int64_t>(*n);
}
inline Read<std::int64_t> integerOr(const json& o, const char* key, std::int64_t fallback) {
  auto read = optionalInteger(o, key);
  if (!read) return std::unexpected(read.error());
  return read->value_or(fallback);
}
inline Read<std::int64_t> requiredInteger(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v) return bad(key);
  auto n = integerOf(*v);
  if (!n) return bad(key);
  return *n;
}

inline Read<std::optional<bool>> optionalFlag(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v) return std::optional<bool>();
  if (!v->is_boolean()) return bad(key);
  return std::optional<bool>(v->get<bool>());
}
inline Read<bool> flagOr(const json& o, const char* key, bool fallback) {
  auto read = optionalFlag(o, key);
  if (!read) return std::unexpected(read.error());
  return read->value_or(fallback);
}
inline Read<bool> requiredFlag(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v || !v->is_boolean()) return bad(key);
  return v->get<bool>();
}
inline std::optional<bool> lenientFlag(const json& o, const char* key) {
  auto read = optionalFlag(o, key);
  return read ? *read : std::nullopt;
}

// A date member: not a string fails; a string the date rule cannot read is none.
inline Read<std::optional<Date>> optionalDate(const json& o, const char* key) {
  auto* v = member(o, key);
  if (!v) return std::optional<Date>();
  if (!v->is_string()) return bad(key);
  return platform::parseInternetDate(v->get_ref<const std::string&>());
}

}  // namespace billing::jsonread

// Unwraps a Read into `target`, or returns its failure from the enclosing function.
#define BILLING_READ(target, expression)              \
  do {                                                \
    auto billing_read_ = (expression);                \
    if (!billing_read_)                               \
      return std::unexpected(billing_read_.error());  \
    target = std::move(*billing_read_);               \
  } while (false)
