#include "anywhere/reachability_controller.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace anywhere {

std::optional<protocol::ReachabilityUpdatePayload> ReachabilityController::currentUpdate() const {
  if (!lastPublishedSnapshot_) return std::nullopt;
  protocol::ReachabilityUpdatePayload payload;
  payload.lanIPv4Address = lastPublishedSnapshot_->lanIPv4Address;
  payload.wanIPv4Address = lastPublishedSnapshot_->wanIPv4Address;
  payload.externalPort = lastPublishedSnapshot_->externalPort;
  payload.ipv6Addresses = lastPublishedSnapshot_->ipv6Addresses;
  payload.vpnIPv4Addresses = lastPublishedSnapshot_->vpnIPv4Addresses;
  payload.wakeMACAddress = wakeMACAddress_;
  return payload;
}

bool mentionsCloudEntitlement(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  for (std::string_view needle : {"com.apple.developer.icloud-services", "com.apple.developer.icloud-container-identifiers"})
    if (bytes.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace anywhere
