/*
 * Copies the last published snapshot into the payload sent to a phone, field by field, and returns
 * none without one.
 */
#include "anywhere/reachability_controller.hpp"

namespace anywhere {

std::optional<protocol::ReachabilityUpdatePayload> ReachabilityController::currentUpdate() const {
  if (!lastPublishedSnapshot_) return std::nullopt;
  protocol::ReachabilityUpdatePayload payload;
  payload.lanIPv4Address = lastPublishedSnapshot_->lanIPv4Address;
  payload.wanIPv4Address = lastPublishedSnapshot_->wanIPv4Address;
  payload.externalPort = lastPublishedSnapshot_->externalPort;
  payload.ipv6Addresses = lastPublishedSnapshot_->ipv6Addresses;
  payload.vpnIPv4Addresses = lastPublishedSnapshot_->vpnIPv4Addresses;
  // The wake address is held by the controller, not the snapshot, so it alone never produces an
  // update.
  payload.wakeMACAddress = wakeMACAddress_;
  return payload;
}

}  // namespace anywhere
