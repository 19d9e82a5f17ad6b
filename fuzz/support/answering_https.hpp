#pragma once
// A backend that answers every request with what the fuzz input says, and a
// way to run a request's coroutine to its end, for targets that drive the
// real request code over answers of any shape.
//
// The input's layout: two bytes of status (0 stands for a connection that
// fails), then the body.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/https_client.hpp"

namespace fuzzing {

struct BackendAnswer {
  int status = 0;
  std::string body;
};

inline BackendAnswer readAnswer(const std::uint8_t* data, std::size_t size) {
  BackendAnswer answer;
  if (size < 2) return answer;
  answer.status = (data[0] << 8 | data[1]) % 600;
  answer.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  return answer;
}

class AnsweringClient final : public platform::HttpsClient {
 public:
  explicit AnsweringClient(BackendAnswer answer) : answer_(std::move(answer)) {}

  boost::asio::awaitable<platform::HttpsResult> send(platform::HttpsRequest) override {
    ++requests;
    if (answer_.status == 0)
      co_return std::unexpected(platform::HttpsError{platform::HttpsErrorKind::connectionLost, {}});
    platform::HttpsResponse response;
    response.status = answer_.status;
    response.body = answer_.body;
    co_return response;
  }

  int requests = 0;

 private:
  BackendAnswer answer_;
};

// Runs `work` on a loop of its own until it ends; none if it never did.
template <typename T>
std::optional<T> runToEnd(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(work)); },
      boost::asio::detached);
  io.run();
  return result;
}

}  // namespace fuzzing
