#pragma once
// A chooser shown by someone else on a thread of their own (the window's
// file dialog on the GUI thread): asked from the host thread, it answers
// from wherever the person answered, and the answer is taken up on the host
// thread again.
#include <filesystem>
#include <functional>
#include <optional>

#include "files/file_provider.hpp"
#include "platform/async_queue.hpp"

namespace files {

struct FileQuestion {
  using Answer = std::function<void(std::optional<std::filesystem::path>)>;
  // Shows the chooser; `answer` is called once, from any thread, with the
  // chosen file or none.
  std::function<void(Answer answer)> ask;
  // Closes a chooser still shown; it need not answer any more.
  std::function<void()> dismiss;
};

class AskingFileChooser final : public FileChooser {
 public:
  explicit AskingFileChooser(FileQuestion question) : question_(std::move(question)) {}

  boost::asio::awaitable<std::optional<std::filesystem::path>> choose() override {
    // The queue outlives this chooser, so a late answer lands nowhere.
    question_.ask([answers = answers_](std::optional<std::filesystem::path> chosen) { answers.push(std::move(chosen)); });
    auto answer = co_await answers_.pop();
    co_return answer ? *answer : std::nullopt;
  }

  // Answers at once: a window that has gone would never answer.
  void cancel() override {
    if (question_.dismiss) question_.dismiss();
    answers_.push(std::nullopt);
  }

 private:
  FileQuestion question_;
  platform::AsyncQueue<std::optional<std::filesystem::path>> answers_;
};

}  // namespace files
