/*
 * Builds localized percent and date text with ICU objects created anew on each call, so no
 * formatter is cached or shared between calls. ICU reports failure through a status code rather
 * than an exception: dates then come back empty, while percentages fall back to plain digits and
 * "%".
 */
#include "presentation/format/locale_format.hpp"

#include <unicode/dtptngen.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>

namespace presentation {

namespace {

icu::Locale icuLocale(const FormatLocale& locale) { return icu::Locale::createCanonical(locale.identifier.c_str()); }

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

FormatLocale FormatLocale::current() {
  // UTC stands unless the host's zone is detected below.
  FormatLocale locale{icu::Locale::getDefault().getName(), "UTC"};
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  if (zone) locale.timeZone = utf8(zone->getID(id));
  return locale;
}

std::string percentText(double fraction, const FormatLocale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(icuLocale(locale), status));
  if (U_FAILURE(status) || !format) return std::to_string(static_cast<long long>(fraction * 100)) + "%";
  // Rounds to whole percents, so 0.426 reads "43%" in en_US.
  format->setMaximumFractionDigits(0);
  icu::UnicodeString text;
  format->format(fraction, text);
  return utf8(text);
}

std::string dateText(platform::WallClock::time_point when, std::string_view skeleton, const FormatLocale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const auto icuLoc = icuLocale(locale);
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(icuLoc, status));
  if (U_FAILURE(status) || !generator) return {};
  // The generator orders the skeleton's fields for the locale: "MMMd" gives "Mar 4" in en_US.
  auto pattern = generator->getBestPattern(
      icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<std::int32_t>(skeleton.size()))),
      status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, icuLoc, status);
  if (U_FAILURE(status)) return {};
  // The formatter takes ownership of the raw pointer, so nothing here deletes it. ICU answers an
  // unknown name with a zone that behaves as GMT.
  format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(locale.timeZone)));
  // UDate is a count of milliseconds.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  icu::UnicodeString text;
  format.format(static_cast<UDate>(millis), text);
  return utf8(text);
}

}  // namespace presentation
