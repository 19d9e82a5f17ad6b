#pragma once
// The window's side of a phone's "choose a file": the question the host
// thread asked, shown by the window's file dialog, and its one answer.
// GUI thread only.
#include <QObject>
#include <QUrl>
#include <QVariantMap>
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

  // The folder the chooser opens on: the owner's home.
  Q_INVOKABLE QUrl startFolder() const;
  // What a location typed while `shownFolder` shows names:
  // {kind: "file" | "folder" | "missing", url}.
  Q_INVOKABLE QVariantMap locate(const QUrl& shownFolder, const QString& typed) const;
  Q_INVOKABLE QUrl enclosingFolder(const QUrl& folder) const;

 Q_SIGNALS:
  void opened();
  void dismissed();

 private:
  void finish(std::optional<std::filesystem::path> chosen);

  Answer pending_;
};

}  // namespace ui
