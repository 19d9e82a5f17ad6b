/*
 * Turns an instruction such as "Open the file and read it" into "Opening the file and reading it".
 * progressPhrase isolates the first word, presentParticiple accepts it only if it is in a fixed
 * verb list, and ingForm spells the ending with the help of doublesFinalConsonant. Text that does
 * not fit comes back trimmed but otherwise unchanged, so the result can be shown either way.
 */
#include <algorithm>
#include <array>
#include <set>

#include "task/narration.hpp"
#include "task/task_text.hpp"

namespace presentation {

namespace {

// Entries must be lower case, because presentParticiple lowercases a word before looking it up. A
// word missing here is left alone, which keeps nouns at the start of a text from gaining an
// "-ing".
const std::set<std::string_view>& progressVerbs() {
  static const std::set<std::string_view> verbs{
      "add", "address", "adjust", "apply", "arrange", "ask", "attach", "book", "bring", "browse", "build",
      "calculate", "call", "cancel", "capture", "change", "check", "choose", "clean", "clear", "click", "close",
      "collect", "combine", "compare", "compile", "complete", "compose", "compute", "confirm", "connect", "convert",
      "copy", "correct", "count", "create", "cross-check", "delete", "describe", "determine", "disable", "dismiss",
      "download", "draft", "drag", "edit", "enable", "enter", "export", "extract", "fetch", "fill", "filter", "find",
      "finish", "fix", "format", "gather", "generate", "get", "go", "ground", "identify", "import", "insert",
      "inspect", "install", "keep", "launch", "list", "load", "locate", "log", "look", "make", "mark", "merge",
      "move", "name", "navigate", "note", "open", "organize", "paste", "pick", "place", "plan", "play", "post",
      "prepare", "press", "print", "put", "quit", "read", "record", "refresh", "remove", "rename", "reopen",
      "reorder", "replace", "reply", "report", "request", "research", "resolve", "restart", "retry", "return",
      "review", "revise", "rewrite", "run", "save", "scan", "scroll", "search", "see", "select", "send", "set",
      "share", "show", "sign", "sort", "start", "stop", "submit", "summarize", "switch", "take", "tell", "test",
      "turn", "type", "undo", "update", "upload", "use", "verify", "view", "visit", "wait", "watch", "write", "zoom",
      "analyse", "analyze", "assess", "estimate", "evaluate", "examine", "explore", "investigate", "learn", "match",
      "measure", "monitor", "query", "rank", "skim", "study", "tally", "trace", "track", "translate", "try",
  };
  return verbs;
}

// These have two vowel groups, so the counting rule in doublesFinalConsonant would refuse them.
// Without its entry, "submit" would become "submiting".
constexpr std::array<std::string_view, 13> doublingVerbs{"begin", "submit", "admit", "commit", "permit",
                                                         "forget", "regret", "refer", "prefer", "occur",
                                                         "omit", "equip", "upset"};

bool isVowel(std::string_view c) { return c == "a" || c == "e" || c == "i" || c == "o" || c == "u"; }

std::string joined(const std::vector<std::string>& characters, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < characters.size(); ++i) out += characters[i];
  return out;
}

std::string upperFirst(const std::string& text) {
  auto chars = characters(text);
  if (chars.empty()) return text;
  // The first character alone, upper-cased; the rest as it is.
  std::string first = chars[0];
  if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') first[0] = static_cast<char>(first[0] - 'a' + 'A');
  chars[0] = first;
  return joined(chars);
}

}  // namespace

// Expects a lower-case verb. Beyond the listed exceptions, the last letter doubles after a single
// short vowel group: "run" gives "running", while "open" has two groups and "read" has two vowels
// before its d, so neither doubles.
bool doublesFinalConsonant(std::string_view verb) {
  if (std::find(doublingVerbs.begin(), doublingVerbs.end(), verb) != doublingVerbs.end()) return true;
  const auto chars = characters(verb);
  const std::size_t n = chars.size();
  if (n < 3) return false;
  // Final w, x and y do not double either: "showing", "fixing", "playing".
  if (std::string_view("aeiouwxy").find(chars[n - 1]) != std::string_view::npos && chars[n - 1].size() == 1)
    return false;
  // The u of a leading "qu" belongs to the consonant, so counting in "quit" starts at the i.
  const std::size_t from = verb.starts_with("qu") ? 2 : 0;
  int groups = 0;
  for (std::size_t i = from; i < n; ++i)
    if (isVowel(chars[i]) && (i == from || !isVowel(chars[i - 1]))) ++groups;
  if (groups != 1) return false;
  if (!isVowel(chars[n - 2])) return false;
  if (!isVowel(chars[n - 3])) return true;
  // Two vowels before the last letter rule out doubling, except where the first is the u of "qu":
  // "quit" passes here and becomes "quitting".
  if (chars[n - 3] != "u") return false;
  if (n == 3) return false;
  return chars[n - 4] == "q";
}

std::string ingForm(std::string_view verb) {
  std::string v(verb);
  // Must come before the silent-e test, which would turn "tie" into "tiing" instead of "tying".
  if (v.ends_with("ie")) return v.substr(0, v.size() - 2) + "ying";
  // A silent e is dropped, as in "make" to "making", but "see" keeps both letters and gives
  // "seeing".
  if (v.ends_with('e') && !v.ends_with("ee") && !v.ends_with("ye") && !v.ends_with("oe") && v != "be")
    return v.substr(0, v.size() - 1) + "ing";
  if (doublesFinalConsonant(v)) {
    const auto chars = characters(v);
    return v + chars.back() + "ing";
  }
  return v + "ing";
}

std::optional<std::string> presentParticiple(std::string_view word) {
  const std::string lower = lowercased(word);
  if (!progressVerbs().contains(lower)) return std::nullopt;
  // Only the part after the last hyphen is inflected, and the prefix is copied from the original
  // word to keep its case: "Cross-check" gives "Cross-checking".
  if (const auto hyphen = lower.rfind('-'); hyphen != std::string::npos)
    return std::string(word.substr(0, word.rfind('-') + 1)) + ingForm(std::string_view(lower).substr(hyphen + 1));
  auto form = ingForm(lower);
  const auto chars = characters(word);
  // The form was built from the lower-case word, so only the first letter's case is restored:
  // "OPEN" gives "Opening".
  if (!chars.empty() && isUppercaseCharacter(chars[0])) form = upperFirst(form);
  return form;
}

std::string progressPhrase(std::string_view text) {
  const std::string whole = trimBlanksAndLineBreaks(text);
  const auto chars = characters(whole);
  std::size_t firstEnd = 0;
  while (firstEnd < chars.size() && !isWhitespaceCharacter(chars[firstEnd])) ++firstEnd;
  if (firstEnd == 0 || !isUppercaseCharacter(chars[0])) return whole;
  // After the capital only lower-case letters and hyphens are accepted, so a text starting with
  // "PDF" is returned as it is.
  for (std::size_t i = 1; i < firstEnd; ++i)
    if (!isLowercaseCharacter(chars[i]) && chars[i] != "-") return whole;
  std::string first;
  for (std::size_t i = 0; i < firstEnd; ++i) first += chars[i];
  const auto participle = presentParticiple(first);
  if (!participle) return whole;
  std::string rest = whole.substr(first.size());
  // Only the first " and " is considered, and the word after it changes only if it is a listed
  // verb: "Find salt and pepper" becomes "Finding salt and pepper".
  if (const auto at = rest.find(" and "); at != std::string::npos) {
    const std::size_t start = at + 5;
    const auto after = characters(std::string_view(rest).substr(start));
    std::string word;
    for (const auto& c : after) {
      // Stopping at the first other character leaves punctuation after the verb, such as a comma,
      // in place.
      if (!isLetterCharacter(c) && c != "-") break;
      word += c;
    }
    if (!word.empty() && word == lowercased(word))
      if (auto next = presentParticiple(word)) rest.replace(start, word.size(), lowercased(*next));
  }
  return *participle + rest;
}

}  // namespace presentation
