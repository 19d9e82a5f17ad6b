#pragma once
// The window's side of a phone's "choose a file": the question the host
// thread asked, shown by the window's file dialog, and its one answer.
// GUI thread only.
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <optional>

namespace ui {

class FileQuestionState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the window application")

 public:
  using Answer = std::function<void(std::optional<std::filesystem::path>)>;

  // A new question; one still open is answered as cancelled first.
  void ask(Answer answer);
  // Closes the dialog; the asker no longer waits for it.
  void dismiss();

  Q_INVOKABLE void answer(const QUrl& chosen);
  Q_INVOKABLE void decline();

 Q_SIGNALS:
  void opened();
  void dismissed();

 private:
  void finish(std::optional<std::filesystem::path> chosen);

  Answer pending_;
};

}  // namespace ui
