// The chooser asked on one thread and answered on another: the answer comes
// back to the asking thread, and a cancel ends the wait even when the other
// side never answers (a window that has gone).
#include "files/asking_file_chooser.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace {

using Chosen = std::optional<std::filesystem::path>;

struct Asked {
  boost::asio::io_context io;
  std::optional<Chosen> result;
  std::thread::id resumedOn;
  void choose(files::FileChooser& chooser) {
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
      result = co_await chooser.choose();
      resumedOn = std::this_thread::get_id();
    }, boost::asio::detached);
  }
};

TEST(AskingFileChooser, TheAnswerFromAnotherThreadResumesTheAskingOne) {
  for (const Chosen& answer : {Chosen("/home/anna/photo.jpg"), Chosen()}) {
    Asked asked;
    std::thread window;
    files::AskingFileChooser chooser({[&](files::FileQuestion::Answer reply) {
                                        window = std::thread([reply, answer] { reply(answer); });
                                      },
                                      {}});
    asked.choose(chooser);
    asked.io.run_for(std::chrono::seconds(5));
    window.join();
    ASSERT_TRUE(asked.result);
    EXPECT_EQ(*asked.result, answer);
    EXPECT_EQ(asked.resumedOn, std::this_thread::get_id());
  }
}

TEST(AskingFileChooser, CancelAnswersAtOnceAndALateAnswerLandsNowhere) {
  Asked asked;
  files::FileQuestion::Answer kept;
  int dismissed = 0;
  {
    files::AskingFileChooser chooser({[&](files::FileQuestion::Answer reply) { kept = std::move(reply); },
                                      [&] { ++dismissed; }});
    asked.choose(chooser);
    asked.io.poll();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(asked.result);
    chooser.cancel();
    asked.io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(dismissed, 1);
    ASSERT_TRUE(asked.result);
    EXPECT_FALSE(*asked.result);
  }
  // The chooser has gone; the window answering after all changes nothing.
  kept(std::filesystem::path("/tmp/late.txt"));
  asked.io.poll();
}

}  // namespace
