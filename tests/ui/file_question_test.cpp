// The window's side of a phone's "choose a file": one answer per question,
// only local files, a new question cancels the one still open, and a
// dismissed one is never answered.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <vector>

#include "ui/file_question_state.hpp"

namespace {

using Chosen = std::optional<std::filesystem::path>;

TEST(FileQuestion, EachQuestionGetsOneAnswer) {
  ui::FileQuestionState question;
  QSignalSpy opened(&question, &ui::FileQuestionState::opened);
  QSignalSpy dismissed(&question, &ui::FileQuestionState::dismissed);
  std::vector<std::pair<int, Chosen>> answers;
  auto asker = [&](int n) { return [&answers, n](Chosen chosen) { answers.emplace_back(n, std::move(chosen)); }; };

  question.ask(asker(1));
  EXPECT_EQ(opened.count(), 1);
  question.answer(QUrl::fromLocalFile(QStringLiteral("/home/anna/photo 3.jpg")));
  question.decline();  // the dialog's later signals find no question
  question.ask(asker(2));
  question.answer(QUrl(QStringLiteral("https://example.org/photo.jpg")));
  question.ask(asker(3));
  question.ask(asker(4));  // the open one ends as cancelled
  question.decline();
  question.ask(asker(5));
  question.dismiss();
  question.answer(QUrl::fromLocalFile(QStringLiteral("/tmp/late.txt")));

  const std::vector<std::pair<int, Chosen>> expected{
      {1, std::filesystem::path("/home/anna/photo 3.jpg")}, {2, std::nullopt}, {3, std::nullopt}, {4, std::nullopt}};
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(opened.count(), 5);
  EXPECT_EQ(dismissed.count(), 1);
}

}  // namespace
