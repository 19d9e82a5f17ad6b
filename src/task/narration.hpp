#pragma once
// The agent's own words made fit for the owner: text that reads like
// machine output is rejected, text is cut into sentences, stock sentences
// that the interface already says are dropped, and the short labels and
// waiting sentences are chosen.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "task/wait_contract.hpp"

namespace presentation {

// True for paths, addresses, shell commands, options, markup, code and
// words of more than 40 characters.
bool isMechanicalText(std::string_view text);
// Plain text worth showing; none for absent, empty or mechanical text.
std::optional<std::string> displayableLine(const std::optional<std::string>& text);
std::string progressLabel(const std::optional<std::string>& verb, const std::optional<std::string>& message);
std::string waitMessage(std::string_view message, std::optional<WaitHoldReason> reason, bool localOnly);
std::vector<std::string> splitSentences(std::string_view text);
std::string narrationSentence(std::string_view text);
std::vector<std::string> sentencesWithout(std::string_view text, const std::vector<std::string_view>& prefixes);
std::string stripStockSentences(std::string_view text);
std::string stripStockSentencesOrEmpty(std::string_view text);
std::string outcomeText(std::string_view text);

// When a present-participle phrase can be made of an imperative step
// sentence ("Open Mail" → "Opening Mail"), that phrase; otherwise the
// trimmed text.
std::string progressPhrase(std::string_view text);
std::optional<std::string> presentParticiple(std::string_view word);
std::string ingForm(std::string_view verb);
bool doublesFinalConsonant(std::string_view verb);

}  // namespace presentation
