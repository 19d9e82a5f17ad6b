// The executor a transport or the listener serialises its work on.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "platform/executor.hpp"
#include "platform/serial_executor.hpp"

namespace asio = boost::asio;

namespace {

// Work is serial without a strand only on a HostRuntime's context (one
// thread runs it); on a context several threads run it goes through a
// strand, also where a HostRuntime's context was just destroyed: a plain
// context made there is not taken for one.
TEST(SerialExecutor, OnlyAHostRuntimeGoesWithoutAStrand) {
  for (int round = 0; round < 3; ++round) {
    {
      platform::HostRuntime runtime("serial-test");
      EXPECT_TRUE(platform::runsOnOneThread(runtime.executor()));
      EXPECT_TRUE(platform::makeSerial(runtime.executor()) == runtime.executor());
    }
    auto pool = std::make_unique<asio::io_context>();
    EXPECT_FALSE(platform::runsOnOneThread(pool->get_executor()));
    auto serial = platform::makeSerial(pool->get_executor());
    EXPECT_FALSE(serial == platform::Executor(pool->get_executor()));
    // Counted without a lock by work that three threads run: a race here is
    // what the thread sanitizer reports.
    int count = 0;
    constexpr int posts = 3000;
    for (int i = 0; i < posts; ++i) asio::post(serial, [&count] { ++count; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&pool] { pool->run(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count, posts);
  }
}

}  // namespace
