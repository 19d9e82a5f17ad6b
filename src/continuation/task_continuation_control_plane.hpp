#pragma once
// The one exchange with the backend that decides whether a task may go on
// after its phone's authorization ends: the phone's latest account assertion,
// authenticated by this Mac's own session, and the reply read as an answer.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "continuation/task_continuation.hpp"
#include "platform/https_client.hpp"

namespace continuation {

class TaskContinuationControlPlane {
 public:
  static constexpr auto timeout = std::chrono::seconds(15);
  static constexpr const char* path = "functions/v1/task-continuation";

  // `host` is the backend's host (and port); it is always reached over https.
  TaskContinuationControlPlane(std::string host, std::string publishableKey,
                               std::shared_ptr<platform::HttpsClient> https);

  // Never fails: every failure is the answer unverifiable.
  boost::asio::awaitable<Answer> ask(protocol::Bytes assertion, std::string accessToken) const;
  static Answer readAnswer(int status, const nlohmann::json& body);

 private:
  std::string projectURL_;
  std::string publishableKey_;
  std::shared_ptr<platform::HttpsClient> https_;
};

}  // namespace continuation
