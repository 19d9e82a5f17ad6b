/*
 * Turns accessibility names into text for an approval prompt. axReadable drops placeholders and
 * bare roles and unwraps quoted names; the approval functions build on it, so a target the action
 * already names is not shown twice.
 */
#include "agent/agent_activity.hpp"
#include "task/task_text.hpp"

namespace agent {

namespace {

constexpr std::string_view bareRole = R"(^AX[A-Z][A-Za-z]*$)";
constexpr std::string_view quotedRole = R"(^AX[A-Z][A-Za-z]* '.*'$)";
// The lazy group stops at the first quote followed by a space, listed punctuation or the end. In
// "Click AXButton 'Don't save'" the quote before t fails that test, so the whole name is kept.
constexpr std::string_view quotedRoleAnywhere = R"(\bAX[A-Z][A-Za-z]* '(.*?)'(?=[\s?.,;:!)]|$))";

}  // namespace

std::string axReadable(std::string_view text) {
  std::string c;
  for (const auto& word : presentation::whitespaceWords(text)) {
    if (!c.empty()) c += ' ';
    c += word;
  }
  if (c == "unidentified target" || c == "element") return {};
  if (presentation::text_patterns::matches(bareRole, c)) return {};
  if (presentation::text_patterns::matches(quotedRole, c)) {
    // Between the first quote and the closing one, which is the last
    // character (an ASCII quote, one byte).
    const auto first = c.find('\'');
    return c.substr(first + 1, c.size() - 1 - (first + 1));
  }
  return presentation::text_patterns::replaceAll(quotedRoleAnywhere, c, "\u201C$1\u201D");
}

std::string approvalTargetText(std::string_view target, std::string_view action) {
  const auto t = axReadable(target);
  const auto a = axReadable(action);
  if (t.empty() || t == a || a.find("\u201C" + t + "\u201D") != std::string::npos) return {};
  return t;
}

std::string approvalSummary(std::string_view action, std::string_view target) {
  const auto t = approvalTargetText(target, action);
  const auto a = axReadable(action);
  if (!t.empty() && !a.empty()) return a + " \u00B7 " + t;
  if (!t.empty()) return t;
  return a;
}

}  // namespace agent
