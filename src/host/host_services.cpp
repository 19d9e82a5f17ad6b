#include "host/host_services.hpp"

#include "security/mac_handshake.hpp"

namespace host {

std::expected<void, std::string> KeychainSessionTrustStore::remove(const protocol::Uuid& id) const {
  auto removed = store_.remove(id);
  if (!removed) return std::unexpected(removed.error().message());
  return {};
}

bool UngatedRemoteAccess::admit(std::shared_ptr<protocol::FrameLink> link, const protocol::Uuid& device,
                                const protocol::Uuid& linkID) {
  std::lock_guard guard(lock_);
  liveLinks_[device][linkID] = std::move(link);
  return true;
}

void UngatedRemoteAccess::removeLink(const protocol::Uuid& linkID, const protocol::Uuid& device) {
  std::lock_guard guard(lock_);
  auto found = liveLinks_.find(device);
  if (found == liveLinks_.end()) return;
  found->second.erase(linkID);
  if (found->second.empty()) liveLinks_.erase(found);
}

std::vector<std::shared_ptr<protocol::FrameLink>> UngatedRemoteAccess::takeLiveLinks(const protocol::Uuid& device) {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<protocol::FrameLink>> links;
  auto found = liveLinks_.find(device);
  if (found == liveLinks_.end()) return links;
  for (auto& [id, link] : found->second) links.push_back(std::move(link));
  liveLinks_.erase(found);
  return links;
}

std::vector<std::shared_ptr<protocol::FrameLink>> UngatedRemoteAccess::allLiveLinks() const {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<protocol::FrameLink>> links;
  for (const auto& [device, byLink] : liveLinks_)
    for (const auto& [id, link] : byLink) links.push_back(link);
  return links;
}

session::RenewalOutcome UngatedRemoteAccess::renew(const protocol::Uuid&, const protocol::Bytes&,
                                                   const protocol::Bytes&) {
  return {false, 0, std::string(security::wireCode(security::HandshakeRejection::accountUnverified))};
}

protocol::RunningApplicationsPayload DesktopPushes::runningApplications() {
  if (!applications_) return {};
  return {input::listRunningApplications(*applications_, hostIdentifier_)};
}

namespace {

class ImmediateAdvertiser final : public session::ServiceAdvertiser {
 public:
  void start(session::ServiceRegistration, Handlers handlers) override {
    if (handlers.established) handlers.established();
  }
  void cancel() override {}
};

class EmptyBrowser final : public session::ServiceBrowser {
 public:
  void start(std::string, std::string, Handlers) override {}
  void cancel() override {}
};

}  // namespace

std::unique_ptr<session::ServiceAdvertiser> NoDiscovery::makeAdvertiser() {
  return std::make_unique<ImmediateAdvertiser>();
}
std::unique_ptr<session::ServiceBrowser> NoDiscovery::makeBrowser() { return std::make_unique<EmptyBrowser>(); }

}  // namespace host
