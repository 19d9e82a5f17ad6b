#include "ui/file_question_state.hpp"

namespace ui {

void FileQuestionState::ask(Answer answer) {
  finish(std::nullopt);
  pending_ = std::move(answer);
  Q_EMIT opened();
}

void FileQuestionState::dismiss() {
  pending_ = nullptr;
  Q_EMIT dismissed();
}

void FileQuestionState::answer(const QUrl& chosen) {
  // Only files on this computer can be sent.
  if (!chosen.isLocalFile()) return finish(std::nullopt);
  finish(std::filesystem::path(chosen.toLocalFile().toStdString()));
}

void FileQuestionState::decline() { finish(std::nullopt); }

void FileQuestionState::finish(std::optional<std::filesystem::path> chosen) {
  if (!pending_) return;
  auto answer = std::move(pending_);
  pending_ = nullptr;
  answer(std::move(chosen));
}

}  // namespace ui
