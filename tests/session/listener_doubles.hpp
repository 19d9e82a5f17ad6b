#pragma once
// Doubles of the listener's platform side: listeners the test drives by
// hand, browsers it answers, a path monitor it fires.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "anywhere/network_interfaces.hpp"
#include "session/lan_listener.hpp"
#include "session/service_advertiser.hpp"

namespace doubles {

struct ListenerRecord {
  session::ServiceRegistration service;
  session::HostListener::StateHandler stateHandler;
  session::HostListener::ConnectionHandler connectionHandler;
  bool started = false;
  bool cancelled = false;

  void report(session::ListenerState state) {
    if (!cancelled && stateHandler) stateHandler(std::move(state));
  }
  void ready() { report({session::ListenerState::Kind::ready, std::nullopt}); }
  void fail(bool addressInUse, std::string why = "posix:98 (Address already in use)") {
    report({session::ListenerState::Kind::failed, session::ListenerError{addressInUse, std::move(why)}});
  }
};

class FakeListener final : public session::HostListener {
 public:
  explicit FakeListener(std::shared_ptr<ListenerRecord> record) : record_(std::move(record)) {}
  void setService(session::ServiceRegistration service) override { record_->service = std::move(service); }
  void setStateHandler(StateHandler handler) override { record_->stateHandler = std::move(handler); }
  void setNewConnectionHandler(ConnectionHandler handler) override { record_->connectionHandler = std::move(handler); }
  void start() override { record_->started = true; }
  void cancel() override { record_->cancelled = true; }

 private:
  std::shared_ptr<ListenerRecord> record_;
};

class FakeListenerFactory final : public session::ListenerFactory {
 public:
  std::expected<std::unique_ptr<session::HostListener>, std::string> makeListener() override {
    if (failCreation) return std::unexpected(std::string("no sockets left"));
    made.push_back(std::make_shared<ListenerRecord>());
    return std::make_unique<FakeListener>(made.back());
  }
  std::shared_ptr<ListenerRecord> last() const { return made.empty() ? nullptr : made.back(); }

  bool failCreation = false;
  std::vector<std::shared_ptr<ListenerRecord>> made;
};

struct BrowserRecord {
  std::string type;
  session::ServiceBrowser::Handlers handlers;
  bool cancelled = false;
};

struct AdvertiserRecord {
  session::ServiceRegistration registration;
  session::ServiceAdvertiser::Handlers handlers;
  bool cancelled = false;
};

class FakeDiscovery final : public session::ServiceDiscovery {
 public:
  // Advertisers establish at once unless told otherwise.
  bool establish = true;
  std::optional<session::AdvertiserFailure> failWith;
  std::vector<std::shared_ptr<BrowserRecord>> browsers;
  std::vector<std::shared_ptr<AdvertiserRecord>> advertisers;

  std::unique_ptr<session::ServiceAdvertiser> makeAdvertiser() override {
    struct A final : session::ServiceAdvertiser {
      FakeDiscovery* owner;
      std::shared_ptr<AdvertiserRecord> record = std::make_shared<AdvertiserRecord>();
      void start(session::ServiceRegistration r, Handlers h) override {
        record->registration = std::move(r);
        record->handlers = h;
        if (owner->failWith) {
          h.failed(*owner->failWith, "avahi: Daemon not running");
        } else if (owner->establish) {
          h.established();
        }
      }
      void cancel() override { record->cancelled = true; }
    };
    auto a = std::make_unique<A>();
    a->owner = this;
    advertisers.push_back(a->record);
    return a;
  }

  std::unique_ptr<session::ServiceBrowser> makeBrowser() override {
    struct B final : session::ServiceBrowser {
      std::shared_ptr<BrowserRecord> record = std::make_shared<BrowserRecord>();
      void start(std::string type, std::string, Handlers h) override {
        record->type = std::move(type);
        record->handlers = std::move(h);
      }
      void cancel() override { record->cancelled = true; }
    };
    auto b = std::make_unique<B>();
    browsers.push_back(b->record);
    return b;
  }
};

class FakePathMonitor final : public anywhere::NetworkPathMonitor {
 public:
  void setUpdateHandler(UpdateHandler h) override { handler = std::move(h); }
  void start() override { ++starts; }
  void cancel() override {}
  void deliver(anywhere::NetworkPath path) {
    if (handler) handler(std::move(path));
  }
  UpdateHandler handler;
  int starts = 0;
};

}  // namespace doubles
