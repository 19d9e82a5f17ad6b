/*
 * Filters and rewords the agent's text before it reaches the owner. Most of the work rests on two
 * helpers: isMechanicalText rejects text that looks like machine output, and splitSentences cuts
 * text into sentences without their final full stop. The strip functions and narrationSentence
 * drop stock or mechanical sentences and put the full stops back through closed. displayableLine
 * and waitMessage judge a text as a whole, after reducing its Markdown to plain text.
 */
#include "task/narration.hpp"

#include <array>

#include "task/reply_markdown.hpp"
#include "task/task_text.hpp"

namespace presentation {

namespace {

// One match is enough to reject a text. The patterns ask for context so that ordinary prose
// passes: a path needs a start, space, quote, bracket, equals sign or colon before it, so "and/or"
// is fine, and an option needs a space or the start before its dash, so "well-known" is fine.
constexpr std::array<std::string_view, 6> mechanicalPatterns{
    R"((^|[\s'"“(=:])(~|\.{1,2})?/[A-Za-z0-9._-]+)",
    R"([A-Za-z][A-Za-z0-9+.-]*://)",
    R"(&&|\|\||2>&1|>\s*/dev/|\$\(|`|\s\|\s)",
    R"((^|\s)--?[A-Za-z][A-Za-z0-9-]*(\s|=|$))",
    R"(</?[A-Za-z][A-Za-z0-9-]*[\s>/])",
    R"([{}]|=>|==|[A-Za-z_][A-Za-z0-9_.]*\([^)]*\)\s*[.;)])",
};
constexpr std::size_t longestWord = 40;
// Matches only the whitespace between sentences; the lookarounds leave the punctuation and the
// next letter in place. A space before a small letter or a digit is no boundary, so "e.g. this"
// stays whole.
constexpr std::string_view sentenceBoundary = R"((?<=[.!?])\s+(?=[A-Z“"‘']))";

// These prefixes are compared with sentences from splitSentences, by exact case and from the first
// character.
const std::vector<std::string_view> pauseNarrationPrefixes{"Done so far", "Ask me to continue", "When your usage renews"};
const std::vector<std::string_view> stopSummaryPrefixes{"Not done:", "Already done before Stop", "Cancelled by Stop:",
                                                        "Everything asked for was done before Stop"};
const std::vector<std::string_view> doneSummaryPrefixes{"Done:", "Done so far:"};
constexpr std::string_view incompletePrefix = "Not everything is done";

constexpr std::string_view localSecureSentence =
    "macOS is asking something on your computer that only someone there can answer. I\u2019ll continue as soon as "
    "it\u2019s answered.";
constexpr std::string_view localOnlySentence =
    "Tavrin needs you to do something on your computer. I\u2019ll continue as soon as it\u2019s done.";
constexpr std::string_view handBackSentence = "Tavrin needs you to do a step on your computer, then hand back.";
constexpr std::string_view unseenResultSentence =
    "I didn\u2019t see the result on the screen. Take a quick look on your computer.";

bool startsWithAny(std::string_view text, const std::vector<std::string_view>& prefixes) {
  for (auto prefix : prefixes)
    if (text.starts_with(prefix)) return true;
  return false;
}

// Restores the full stop that splitSentences removed. Sentences ending in an exclamation mark,
// question mark or dots are left alone, and so aren't closed twice.
std::string closed(std::string sentence) {
  if (!sentence.ends_with('.') && !sentence.ends_with('!') && !sentence.ends_with('?')) sentence += '.';
  return sentence;
}

std::string joinedClosed(const std::vector<std::string>& sentences) {
  std::string out;
  for (const auto& sentence : sentences) {
    if (!out.empty()) out += ' ';
    out += closed(sentence);
  }
  return out;
}

std::vector<std::string_view> concat(std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

bool isMechanicalText(std::string_view text) {
  // Text too costly to judge is not shown either.
  for (auto pattern : mechanicalPatterns)
    if (text_patterns::find(pattern, text) || text_patterns::lastSearchTimedOut()) return true;
  // A word of 40 characters passes and one of 41 makes the whole text mechanical.
  for (const auto& word : whitespaceWords(text))
    if (characterCount(word) > longestWord) return true;
  return false;
}

std::optional<std::string> displayableLine(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto plain = trimBlanksAndLineBreaks(ReplyMarkdown::plainText(*text));
  if (plain.empty() || isMechanicalText(plain)) return std::nullopt;
  return plain;
}

// The message matters for "opening" and "checking" alone, and just when displayableLine accepts
// it. An absent or unknown verb gives "Working".
std::string progressLabel(const std::optional<std::string>& verb, const std::optional<std::string>& message) {
  if (!verb) return "Working";
  static const std::array<std::pair<std::string_view, std::string_view>, 11> labels{{
      {"researching", "Researching"},
      {"reading", "Checking files"},
      {"creating", "Creating files"},
      {"organizing", "Organizing files"},
      {"downloading", "Downloading"},
      {"installing", "Installing"},
      {"verifying", "Checking it worked"},
      {"recovering", "Trying another way"},
      {"waiting", "Waiting"},
      {"writing", "Writing"},
      {"looking", "Looking"},
  }};
  for (const auto& [word, label] : labels)
    if (*verb == word) return std::string(label);
  if (*verb == "opening" || *verb == "checking") {
    if (auto line = displayableLine(message)) return *line;
    return *verb == "opening" ? "Opening" : "Checking";
  }
  return "Working";
}

// A required secure interaction overrides the message, however readable it is. Otherwise a
// readable message wins, and localOnly merely picks the sentence used in place of an empty or
// mechanical one.
std::string waitMessage(std::string_view message, std::optional<WaitHoldReason> reason, bool localOnly) {
  if (reason == WaitHoldReason::localSecureInteractionRequired) return std::string(localSecureSentence);
  auto plain = trimBlanksAndLineBreaks(ReplyMarkdown::plainText(message));
  if (!plain.empty() && !isMechanicalText(plain)) return plain;
  return std::string(localOnly ? localOnlySentence : handBackSentence);
}

// Line breaks become spaces first, so a break alone doesn't end a sentence. "Saved it. Opened
// Mail!" gives "Saved it" and "Opened Mail!".
std::vector<std::string> splitSentences(std::string_view text) {
  std::string joined;
  for (const auto& line : splitLines(text)) {
    if (line.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  // The marker is a control character, so one find per piece is enough to cut the text; a marker
  // already in the text would cut there too.
  const auto marked = text_patterns::replaceAll(sentenceBoundary, joined, "\u001F");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= marked.size()) {
    const auto cut = marked.find('\x1F', start);
    auto piece = trimSpaces(std::string_view(marked).substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    // A single full stop goes, but an ellipsis of dots stays, since closed couldn't rebuild it.
    if (piece.ends_with('.') && !piece.ends_with("..")) {
      piece.pop_back();
      piece = trimSpaces(piece);
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return out;
}

// Drops mechanical sentences as well as those with a given prefix, so a shorter result doesn't
// prove that a stock sentence was present.
std::vector<std::string> sentencesWithout(std::string_view text, const std::vector<std::string_view>& prefixes) {
  std::vector<std::string> kept;
  for (auto& sentence : splitSentences(text)) {
    if (startsWithAny(sentence, prefixes) || isMechanicalText(sentence)) continue;
    kept.push_back(std::move(sentence));
  }
  return kept;
}

// Returns the first sentence worth saying, or an empty string. "Paused. Done so far: two files.
// Mail is open." gives "Mail is open."; the test for "Paused" has no full stop because
// splitSentences removed it.
std::string narrationSentence(std::string_view text) {
  for (auto& sentence : splitSentences(text)) {
    if (sentence == "Paused" || startsWithAny(sentence, pauseNarrationPrefixes) || isMechanicalText(sentence)) continue;
    return closed(std::move(sentence));
  }
  return {};
}

std::string stripStockSentences(std::string_view text) {
  const auto prefixes = concat(concat(stopSummaryPrefixes, doneSummaryPrefixes), {incompletePrefix});
  const auto kept = sentencesWithout(text, prefixes);
  // Equal counts mean nothing was dropped, so the original text is returned with its line breaks.
  // Once a sentence is dropped, the rest is joined into one line: "Not done: the upload. The file
  // is saved." becomes "The file is saved."
  if (kept.size() == splitSentences(text).size()) return trimBlanksAndLineBreaks(text);
  return joinedClosed(kept);
}

std::string stripStockSentencesOrEmpty(std::string_view text) {
  // Unlike stripStockSentences, this leaves out incompletePrefix, so a sentence starting with it
  // is kept; outcomeText handles a text that opens that way.
  const auto prefixes = concat(stopSummaryPrefixes, doneSummaryPrefixes);
  const auto kept = sentencesWithout(text, prefixes);
  if (kept.empty()) return {};
  if (kept.size() == splitSentences(text).size()) return trimBlanksAndLineBreaks(text);
  return joinedClosed(kept);
}

std::string outcomeText(std::string_view text) {
  // Replaces the whole text, including the sentences after the prefix. It must come before the
  // stripping, which would let this sentence through.
  if (trimBlanksAndLineBreaks(text).starts_with(incompletePrefix)) return std::string(unseenResultSentence);
  return stripStockSentencesOrEmpty(text);
}

}  // namespace presentation
