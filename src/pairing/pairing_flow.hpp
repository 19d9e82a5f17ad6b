#pragma once
// How many links may wait on a pairing decision at once. Once the pairing
// flow has given back a link's pre-authentication ticket nothing else bounds
// them, so the flow takes a place here first and refuses as busy when none
// is free.
#include <mutex>

#include "pairing/pre_authentication_gate.hpp"

namespace pairing {

class PairingWaitLimit {
 public:
  explicit PairingWaitLimit(int maxWaiting = lanGateMaxPending) : maxWaiting_(maxWaiting) {}
  bool tryEnter();
  void leave();

 private:
  const int maxWaiting_;
  std::mutex lock_;
  int waiting_ = 0;
};

}  // namespace pairing
