#include "session/no_discovery.hpp"

#include <optional>
#include <string>
#include <vector>

namespace session {

namespace {

class ImmediateAdvertiser final : public ServiceAdvertiser {
 public:
  explicit ImmediateAdvertiser(std::shared_ptr<NoDiscovery::Registry> registry) : registry_(std::move(registry)) {}
  ~ImmediateAdvertiser() override { cancel(); }

  void start(ServiceRegistration registration, Handlers handlers) override {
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

class OwnAdvertisementsBrowser final : public ServiceBrowser {
 public:
  explicit OwnAdvertisementsBrowser(std::shared_ptr<NoDiscovery::Registry> registry)
      : registry_(std::move(registry)) {}

  void start(std::string type, std::string, Handlers handlers) override {
    std::vector<BrowseResult> results;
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

std::unique_ptr<ServiceAdvertiser> NoDiscovery::makeAdvertiser() {
  return std::make_unique<ImmediateAdvertiser>(registry_);
}
std::unique_ptr<ServiceBrowser> NoDiscovery::makeBrowser() {
  return std::make_unique<OwnAdvertisementsBrowser>(registry_);
}

}  // namespace session
