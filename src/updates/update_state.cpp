/*
 * Turns update state and raw update data into what is shown, keeping no state of its own.
 * sidebar() folds phase, offered update, running check and last result into one display value by
 * fixed precedence, and failure() sorts an error by its code or, failing that, by the phase it
 * struck in. Release notes pass from HTML through listItems, or a split at line breaks, to
 * plainNoteText and are then capped. The other functions name results and word the last check and
 * the download progress.
 */
#include "updates/update_state.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

namespace updates {

using Sidebar = MacUpdateState::Sidebar;
using PhaseKind = MacUpdateState::Phase::Kind;

// The order of the tests is the precedence. Failed and updated come first because they show even
// without an offered update; the other phases need one, so a downloading phase without it falls
// through to the check state.
Sidebar MacUpdateState::sidebar() const {
  Sidebar out;
  if (phase && phase->kind == PhaseKind::failed) {
    out.kind = Sidebar::Kind::failed;
    out.failure = phase->failure;
    // The version stays empty when the failure came with no update on offer.
    out.version = available ? available->version : std::string();
    return out;
  }
  if (phase && phase->kind == PhaseKind::updated) {
    out.kind = Sidebar::Kind::updated;
    out.version = phase->version;
    return out;
  }
  if (available) {
    out.update = *available;
    if (!phase) {
      out.kind = Sidebar::Kind::available;
      return out;
    }
    switch (phase->kind) {
      case PhaseKind::downloading:
        out.kind = Sidebar::Kind::downloading;
        out.received = phase->received;
        out.expected = phase->expected;
        return out;
      case PhaseKind::verifying: out.kind = Sidebar::Kind::verifying; return out;
      case PhaseKind::waitingForTask: out.kind = Sidebar::Kind::waitingForTask; return out;
      case PhaseKind::installing: out.kind = Sidebar::Kind::installing; return out;
      // Both kinds have returned above; they are listed to keep the switch complete.
      case PhaseKind::updated:
      case PhaseKind::failed: break;
    }
    out.update = {};
  }
  if (checking) {
    out.kind = Sidebar::Kind::checking;
    return out;
  }
  if (lastResult == LastResult::failed) {
    out.kind = Sidebar::Kind::couldntCheck;
    return out;
  }
  out.kind = Sidebar::Kind::upToDate;
  // Any other last result also shows as upToDate, but with checked false, so the display can tell
  // a confirmed answer from a default.
  out.checked = lastResult == LastResult::upToDate;
  return out;
}

// A running check withholds the download even while an earlier offer is still stored.
bool MacUpdateState::canOpenDownload() const {
  return web && !checking && lastResult == LastResult::updateAvailable && available && downloadURL;
}

// In the framework's own domain the code's range decides, whatever the phase: 3002 is verify even
// while installing. A code outside the ranges, or another domain, is judged by the phase; without
// a phase it counts as download.
std::optional<MacUpdateState::Failure> MacUpdateState::failure(std::string_view domain, std::int64_t code,
                                                               const std::optional<Phase>& phase) {
  if (domain == updateErrorDomain) {
    // Both codes lie within the 4000 range, so this test must come before it.
    if (code == 4007 || code == 4008) return std::nullopt;
    if (code >= 2000 && code <= 2999) return Failure::download;
    if (code >= 3000 && code <= 3999) return Failure::verify;
    if (code >= 4000 && code <= 4999) return Failure::install;
  }
  if (phase && phase->kind == PhaseKind::verifying) return Failure::verify;
  if (phase && (phase->kind == PhaseKind::waitingForTask || phase->kind == PhaseKind::installing))
    return Failure::install;
  return Failure::download;
}

const char* describe(MacUpdateState::LastResult result) {
  switch (result) {
    case MacUpdateState::LastResult::upToDate: return "upToDate";
    case MacUpdateState::LastResult::updateAvailable: return "updateAvailable";
    case MacUpdateState::LastResult::failed: return "failed";
  }
  // Reached only by a value outside the enumeration.
  return "failed";
}

// Matching against describe() keeps both directions in step. A new result must be added to this
// list too, or its name reads as none.
std::optional<MacUpdateState::LastResult> lastResultNamed(std::string_view name) {
  for (auto r : {MacUpdateState::LastResult::upToDate, MacUpdateState::LastResult::updateAvailable,
                 MacUpdateState::LastResult::failed})
    if (name == describe(r)) return r;
  return std::nullopt;
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Case-insensitive search of an ASCII needle.
std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    // Only the text is lowered, so the needle must be given in lower case.
    for (std::size_t k = 0; k < needle.size() && same; ++k) same = lower(text[i + k]) == needle[k];
    if (same) return i;
  }
  return std::string_view::npos;
}

// The captures of <li[^>]*>(.*?)</li>, case-insensitive, "." matching line
// breaks, matches taken left to right without overlap.
std::vector<std::string_view> listItems(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t from = 0;
  while (true) {
    const auto open = findNoCase(text, "<li", from);
    if (open == std::string_view::npos) break;
    const auto tagEnd = text.find('>', open + 3);
    if (tagEnd == std::string_view::npos) break;  // no later "<li" can close either
    const auto close = findNoCase(text, "</li>", tagEnd + 1);
    if (close == std::string_view::npos) break;
    items.push_back(text.substr(tagEnd + 1, close - tagEnd - 1));
    // 5 is the length of "</li>". In "<li>A</li>" the tag ends at 3 and the closing tag starts at
    // 5, so the item is the one byte at 4 and the search goes on at 10.
    from = close + 5;
  }
  return items;
}

// White space as the notes see it: ASCII white space, line breaks and the
// no-break space.
std::size_t whiteAt(std::string_view text, std::size_t i) {
  // Gives the length in bytes, 0 for anything else; i must be inside the text. The range from tab
  // to carriage return includes line feed, vertical tab and form feed.
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) return 2;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
    return 3;  // line and paragraph separators
  return 0;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Going on behind the inserted text keeps it from being matched again; "&amp;" replaced by "&"
    // can't loop.
    at += to.size();
  }
}

// The first `count` code points of UTF-8 text.
std::string firstCodePoints(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    // Steps over the first byte and then its continuation bytes (10xxxxxx), so the cut never
    // splits a character.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

// The order matters: tags go before entities are decoded, so "&lt;b&gt;" survives as the text
// "<b>" instead of vanishing as a tag.
std::string plainNoteText(std::string_view piece) {
  std::string text;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '<') {
      const auto close = piece.find('>', i + 1);
      // A "<" without a closing ">" and the bare "<>" stay as text. A tag becomes a blank, so
      // "a<br>b" gives "a b" and not "ab".
      if (close != std::string_view::npos && close > i + 1) {
        text.push_back(' ');
        i = close;
        continue;
      }
    }
    text.push_back(piece[i]);
  }
  replaceAll(text, "&amp;", "&");
  replaceAll(text, "&lt;", "<");
  replaceAll(text, "&gt;", ">");
  replaceAll(text, "&quot;", "\"");
  replaceAll(text, "&#39;", "'");
  replaceAll(text, "&nbsp;", " ");
  // Strips any mix of white space, hyphens, asterisks and bullets from the front: "- * Fixed"
  // starts at "Fixed".
  std::size_t start = 0;
  while (start < text.size()) {
    if (auto n = whiteAt(text, start)) {
      start += n;
    } else if (text[start] == '-' || text[start] == '*') {
      ++start;
    } else if (text.compare(start, 3, "\xE2\x80\xA2") == 0) {
      start += 3;
    } else {
      break;
    }
  }
  std::string out;
  std::size_t i = start;
  while (i < text.size()) {
    if (auto n = whiteAt(text, i)) {
      i += n;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !whiteAt(text, end)) ++end;
    // The blank goes before each word but the first, so none is left at the end.
    if (!out.empty()) out.push_back(' ');
    out.append(text, i, end - i);
    i = end;
  }
  return out;
}

std::vector<std::string> releaseNotes(const std::optional<std::string>& html) {
  if (!html || html->empty()) return {};
  std::vector<std::string_view> pieces = listItems(*html);
  // Line breaks count only when there is no list item; otherwise text outside the items is
  // dropped.
  if (pieces.empty()) {
    std::string_view rest = *html;
    std::size_t from = 0;
    for (std::size_t i = 0; i < rest.size();) {
      const auto c = static_cast<unsigned char>(rest[i]);
      std::size_t n = 0;
      // CR LF is one break of two bytes. The three-byte case relies on whiteAt giving 3 only for
      // the line and paragraph separators.
      if (c == '\n' || c == '\r' || c == '\v' || c == '\f') n = (c == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n') ? 2 : 1;
      else if (c == 0xC2 && i + 1 < rest.size() && static_cast<unsigned char>(rest[i + 1]) == 0x85) n = 2;
      else if (c == 0xE2 && whiteAt(rest, i) == 3) n = 3;
      if (n) {
        pieces.push_back(rest.substr(from, i - from));
        i += n;
        from = i;
      } else {
        ++i;
      }
    }
    pieces.push_back(rest.substr(from));
  }
  std::vector<std::string> notes;
  for (auto piece : pieces) {
    auto text = plainNoteText(piece);
    // Empty pieces are skipped before counting, so they don't use up the six places.
    if (text.empty()) continue;
    notes.push_back(firstCodePoints(text, 120));
    if (notes.size() == 6) break;
  }
  return notes;
}

std::string lastCheckedText(platform::WallClock::time_point lastChecked, platform::WallClock::time_point now,
                            const std::string& timeZone, const std::string& locale) {
  const icu::Locale loc(locale.c_str());
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  const auto millis = [](platform::WallClock::time_point t) {
    return UDate(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
  };
  auto format = [&](icu::DateFormat* formatter) {
    // ICU's create functions hand over ownership, and may return null, which ends as an empty
    // text.
    std::unique_ptr<icu::DateFormat> owned(formatter);
    std::string out;
    if (!owned) return out;
    owned->setTimeZone(*zone);
    icu::UnicodeString text;
    owned->format(millis(lastChecked), text);
    text.toUTF8String(out);
    return out;
  };
  const std::string time = format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, loc));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone->clone(), loc, status));
  // Without a calendar the wording falls back to the full date.
  if (U_SUCCESS(status) && calendar) {
    auto dayOf = [&](UDate at) {
      UErrorCode s = U_ZERO_ERROR;
      calendar->setTime(at, s);
      // Era and year belong to the key because the day of the year alone repeats every year.
      return std::tuple(calendar->get(UCAL_ERA, s), calendar->get(UCAL_EXTENDED_YEAR, s),
                        calendar->get(UCAL_DAY_OF_YEAR, s));
    };
    const auto checkedDay = dayOf(millis(lastChecked));
    if (checkedDay == dayOf(millis(now))) return "Last checked today at " + time;
    UErrorCode s = U_ZERO_ERROR;
    calendar->setTime(millis(now), s);
    // One calendar day back, not 24 hours, since a day on which the clocks change is shorter or
    // longer. From 1 January it reaches 31 December of the year before.
    calendar->add(UCAL_DATE, -1, s);
    if (U_SUCCESS(s)) {
      const auto yesterday = dayOf(calendar->getTime(s));
      if (U_SUCCESS(s) && checkedDay == yesterday) return "Last checked yesterday at " + time;
    }
  }
  const std::string date = format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, loc));
  return "Last checked " + date + " at " + time;
}

std::string downloadProgressText(std::uint64_t received, std::optional<std::uint64_t> expected) {
  auto mb = [](std::uint64_t bytes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", double(bytes) / 1'000'000.0);
    return std::string(buffer);
  };
  // An expected length of 0 counts as unknown. The received count is capped, so the text never
  // shows more than the total: 1,500,000 of 12,000,000 bytes reads "1.5 MB of 12.0 MB".
  if (expected && *expected != 0) return mb(std::min(received, *expected)) + " of " + mb(*expected);
  return mb(received);
}

}  // namespace updates
