#pragma once
// The backend's task-continuation function on a FakeBackend: for an
// assertion it knows and a bearer it accepts, it grants until a set time for
// a set phone key, refuses, or answers that the approving session was
// revoked. From any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "support/backend/fake_backend.hpp"

namespace backend {

class FakeTaskContinuation {
 public:
  enum class Verdict { grant, refuse, revoke };
  static constexpr const char* path = "/functions/v1/task-continuation";

  void install(FakeBackend& server);

  void grant(std::int64_t untilUnixSeconds, std::string deviceKeyBase64URL);
  void refuse(std::string reason);
  void revoke();
  // Only this bearer is accepted (401 "invalid_session" otherwise); empty:
  // any bearer.
  void acceptBearer(std::string token);

 private:
  struct State {
    std::mutex mutex;
    Verdict verdict = Verdict::refuse;
    std::int64_t until = 0;
    std::string deviceKey;
    std::string reason = "not_approved";
    std::string bearer;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace backend
