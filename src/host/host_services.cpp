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
  explicit ImmediateAdvertiser(std::shared_ptr<NoDiscovery::Registry> registry) : registry_(std::move(registry)) {}
  ~ImmediateAdvertiser() override { cancel(); }

  void start(session::ServiceRegistration registration, Handlers handlers) override {
    {
      std::lock_guard guard(registry_->lock);
      if (!id_) id_ = registry_->next++;
      registry_->running[*id_] = std::move(registration);
    }
    if (handlers.established) handlers.established();
  }
  void cancel() override {
    std::lock_guard guard(registry_->lock);
    if (id_) registry_->running.erase(*id_);
    id_.reset();
  }

 private:
  std::shared_ptr<NoDiscovery::Registry> registry_;
  std::optional<std::uint64_t> id_;
};

class OwnAdvertisementsBrowser final : public session::ServiceBrowser {
 public:
  explicit OwnAdvertisementsBrowser(std::shared_ptr<NoDiscovery::Registry> registry)
      : registry_(std::move(registry)) {}

  void start(std::string type, std::string, Handlers handlers) override {
    std::vector<session::BrowseResult> results;
    {
      std::lock_guard guard(registry_->lock);
      for (const auto& [id, registration] : registry_->running)
        if (registration.type == type) results.push_back({registration.name, registration.txt});
    }
    if (!results.empty() && handlers.resultsChanged) handlers.resultsChanged(std::move(results));
  }
  void cancel() override {}

 private:
  std::shared_ptr<NoDiscovery::Registry> registry_;
};

}  // namespace

NoDiscovery::NoDiscovery() : registry_(std::make_shared<Registry>()) {}

std::unique_ptr<session::ServiceAdvertiser> NoDiscovery::makeAdvertiser() {
  return std::make_unique<ImmediateAdvertiser>(registry_);
}
std::unique_ptr<session::ServiceBrowser> NoDiscovery::makeBrowser() {
  return std::make_unique<OwnAdvertisementsBrowser>(registry_);
}

}  // namespace host
