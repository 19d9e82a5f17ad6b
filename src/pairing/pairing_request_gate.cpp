/*
 * Decides whether a request may raise a prompt, from the pending and approved phones, each phone's
 * cool-down and the recent prompt times. admit makes a phone pending, and approve, withdraw or
 * refuse ends that state.
 */
#include "pairing/pairing_request_gate.hpp"

namespace pairing {

PairingRequestGate::Decision PairingRequestGate::admit(const protocol::Uuid& device, Time now, bool codeShowing) {
  if (pending == device) return Decision::alreadyAsking;
  if (codeShowing && approved == device) return Decision::proceed;
  // The Mac user put the code on show without a request.
  if (codeShowing && !approved && !pending) return Decision::proceed;
  if (pending) return Decision::busy;
  if (codeShowing) return Decision::busy;
  if (auto it = cooldownUntil_.find(device); it != cooldownUntil_.end() && it->second > now) {
    return Decision::coolingDown;
  }
  // With 3 prompts per 60 s, shown at 0, 20 and 40, a request at 59 is refused; at 60 the first
  // drops out and it may ask. Refused requests aren't recorded.
  std::erase_if(prompts_, [&](Time shown) { return now - shown >= limits_.promptWindow; });
  if (static_cast<std::int64_t>(prompts_.size()) >= limits_.maxPrompts) return Decision::tooManyPrompts;
  prompts_.push_back(now);
  pending = device;
  return Decision::ask;
}

void PairingRequestGate::approve(const protocol::Uuid& device) {
  if (pending != device) return;
  approved = device;
  pending.reset();
}

void PairingRequestGate::withdraw(const protocol::Uuid& device) {
  if (pending == device) pending.reset();
}

void PairingRequestGate::refuse(const protocol::Uuid& device, Time now) {
  if (pending == device) pending.reset();
  if (approved == device) approved.reset();
  cooldownUntil_[device] = now + limits_.cooldown;
}

}  // namespace pairing
