/*
 * Keeps at most one waiting callback and hands it one result. ask(), answer() and decline() go
 * through finish(), which calls the waiting callback if there is one; an empty result means
 * cancelled. The other queries turn URLs into paths and back for the chooser.
 */
#include "ui/file_question_state.hpp"

#include <QDir>

#include "presentation/file_chooser.hpp"

namespace ui {

void FileQuestionState::ask(Answer answer) {
  finish(std::nullopt);
  pending_ = std::move(answer);
  Q_EMIT opened();
}

void FileQuestionState::dismiss() {
  // Dropped without being called, so an answer() or decline() that arrives afterwards finds
  // nothing and does nothing.
  pending_ = nullptr;
  Q_EMIT dismissed();
}

void FileQuestionState::answer(const QUrl& chosen) {
  // Only files on this computer can be sent.
  if (!chosen.isLocalFile()) return finish(std::nullopt);
  finish(std::filesystem::path(chosen.toLocalFile().toStdString()));
}

void FileQuestionState::decline() { finish(std::nullopt); }

QUrl FileQuestionState::startFolder() const { return QUrl::fromLocalFile(QDir::homePath()); }

QVariantMap FileQuestionState::locate(const QUrl& shownFolder, const QString& typed) const {
  using Kind = presentation::ChooserTarget::Kind;
  const auto target = presentation::chooserTarget(shownFolder.toLocalFile().toStdString(), typed.toStdString(),
                                                  QDir::homePath().toStdString());
  const char* kind = target.kind == Kind::file ? "file" : target.kind == Kind::folder ? "folder" : "missing";
  return {{QStringLiteral("kind"), QString::fromLatin1(kind)},
          {QStringLiteral("url"), QUrl::fromLocalFile(QString::fromStdString(target.path.string()))}};
}

QUrl FileQuestionState::enclosingFolder(const QUrl& folder) const {
  const auto above = presentation::enclosingFolder(folder.toLocalFile().toStdString());
  return QUrl::fromLocalFile(QString::fromStdString(above.string()));
}

void FileQuestionState::finish(std::optional<std::filesystem::path> chosen) {
  if (!pending_) return;
  auto answer = std::move(pending_);
  // Emptied before the call, so a callback that calls ask() again keeps its new question, and a
  // second answer does nothing.
  pending_ = nullptr;
  answer(std::move(chosen));
}

}  // namespace ui
