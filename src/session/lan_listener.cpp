#include "session/lan_listener.hpp"

#include "platform/serial_executor.hpp"

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <mutex>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace session {

namespace {

std::string describeError(const boost::system::error_code& ec) {
  return std::string(ec.category().name()) + ":" + std::to_string(ec.value()) + " (" + ec.message() + ")";
}

// Lets one socket take both families; falls back to IPv4 where the system
// has no IPv6.
boost::system::error_code openAcceptor(tcp::acceptor& acceptor, const LanListenerConfig& config) {
  boost::system::error_code ec;
  if (config.bindAddress) {
    acceptor.open(config.bindAddress->is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec && config.bindAddress->is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  } else {
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      ec.clear();
      acceptor.open(tcp::v4(), ec);
    }
  }
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  return ec;
}

class AsioLanListener final : public HostListener {
 public:
  AsioLanListener(platform::Executor executor, std::unique_ptr<ServiceAdvertiser> advertiser, LanListenerConfig config)
      : impl_(std::make_shared<Impl>(std::move(executor), std::move(advertiser), std::move(config))) {}
  ~AsioLanListener() override { cancel(); }

  boost::system::error_code open() {
    auto ec = openAcceptor(impl_->acceptor, impl_->config);
    if (!ec) impl_->anyAddress = impl_->acceptor.local_endpoint(ec).protocol() == tcp::v6()
                                     ? asio::ip::address(asio::ip::address_v6::any())
                                     : asio::ip::address(asio::ip::address_v4::any());
    return ec;
  }

  void setService(ServiceRegistration service) override {
    std::lock_guard lock(impl_->mutex);
    impl_->service = std::move(service);
  }
  void setStateHandler(StateHandler handler) override {
    std::lock_guard lock(impl_->mutex);
    impl_->stateHandler = std::move(handler);
  }
  void setNewConnectionHandler(ConnectionHandler handler) override {
    std::lock_guard lock(impl_->mutex);
    impl_->connectionHandler = std::move(handler);
  }
  void start() override {
    asio::dispatch(impl_->strand, [impl = impl_] { impl->start(); });
  }
  void cancel() override {
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->cancelled) return;
      impl_->cancelled = true;
    }
    // No handler may run after this returns: the advertiser stops its own
    // thread here, and the strand checks the flag before every call.
    impl_->advertiser->cancel();
    asio::dispatch(impl_->strand, [impl = impl_] { impl->close(); });
  }

 private:
  struct Impl : std::enable_shared_from_this<Impl> {
    Impl(platform::Executor executor, std::unique_ptr<ServiceAdvertiser> adv, LanListenerConfig c)
        : io(executor),
          strand(platform::makeSerial(executor)),
          acceptor(strand),
          retryTimer(strand),
          advertiser(std::move(adv)),
          config(std::move(c)) {}

    platform::Executor io;
    // The host thread's context itself, or a strand over another.
    platform::Executor strand;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    std::unique_ptr<ServiceAdvertiser> advertiser;
    LanListenerConfig config;
    asio::ip::address anyAddress;  // set by open()
    // The accept under way writes its peer here; strand only.
    tcp::endpoint peer;

    std::mutex mutex;
    ServiceRegistration service;
    StateHandler stateHandler;
    ConnectionHandler connectionHandler;
    bool cancelled = false;
    bool started = false;
    bool reportedReady = false;  // strand only

    bool isCancelled() {
      std::lock_guard lock(mutex);
      return cancelled;
    }

    // Strand only; takes the handler under the lock, calls it outside.
    void report(ListenerState state) {
      StateHandler handler;
      {
        std::lock_guard lock(mutex);
        if (cancelled) return;
        handler = stateHandler;
      }
      if (handler) handler(std::move(state));
    }

    void fail(ListenerError error) { report({ListenerState::Kind::failed, std::move(error)}); }

    void start() {
      ServiceRegistration registration;
      {
        std::lock_guard lock(mutex);
        if (cancelled || started) return;
        started = true;
        registration = service;
      }
      report({ListenerState::Kind::setup, std::nullopt});
      boost::system::error_code ec;
      auto address = config.bindAddress ? *config.bindAddress : anyAddress;
      acceptor.bind(tcp::endpoint(address, config.port), ec);
      if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) {
        fail({ec == asio::error::address_in_use, describeError(ec)});
        return;
      }
      registration.port = acceptor.local_endpoint(ec).port();
      if (ec) {
        fail({false, describeError(ec)});
        return;
      }
      accept();
      std::weak_ptr<Impl> weak = weak_from_this();
      ServiceAdvertiser::Handlers handlers;
      handlers.established = [weak, port = registration.port] {
        if (auto self = weak.lock())
          asio::post(self->strand, [self, port] {
            if (self->reportedReady) return;
            self->reportedReady = true;
            self->report({ListenerState::Kind::ready, std::nullopt, port});
          });
      };
      handlers.failed = [weak](AdvertiserFailure, std::string description) {
        if (auto self = weak.lock())
          asio::post(self->strand, [self, d = std::move(description)] { self->fail({false, d}); });
      };
      advertiser->start(std::move(registration), std::move(handlers));
    }

    // The accept itself returns the peer's address, so nobody asks the
    // socket for it again.
    void accept() {
      acceptor.async_accept(io, peer,
                            asio::bind_executor(strand, [self = shared_from_this()](boost::system::error_code ec,
                                                                                    tcp::socket socket) {
                              self->accepted(ec, std::move(socket));
                            }));
    }

    void accepted(boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open() || isCancelled()) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of
        // spinning.
        retryTimer.expires_after(std::chrono::milliseconds(100));
        retryTimer.async_wait([self = shared_from_this()](boost::system::error_code waitError) {
          if (!waitError && self->acceptor.is_open()) self->accept();
        });
        return;
      }
      ConnectionHandler handler;
      {
        std::lock_guard lock(mutex);
        if (cancelled) return;
        handler = connectionHandler;
      }
      if (handler) handler(std::move(socket), peer);
      accept();
    }

    void close() {
      boost::system::error_code ignored;
      retryTimer.cancel();
      acceptor.close(ignored);
    }
  };

  std::shared_ptr<Impl> impl_;
};

}  // namespace

AsioListenerFactory::AsioListenerFactory(platform::Executor executor, ServiceDiscovery& discovery,
                                         LanListenerConfig config)
    : executor_(std::move(executor)), discovery_(discovery), config_(std::move(config)) {}

std::expected<std::unique_ptr<HostListener>, std::string> AsioListenerFactory::makeListener() {
  auto listener = std::make_unique<AsioLanListener>(executor_, discovery_.makeAdvertiser(), config_);
  if (auto ec = listener->open()) return std::unexpected(describeError(ec));
  return listener;
}

TxtRecord bonjourTXTRecord(const std::string& name, const std::string& model, const protocol::Uuid& deviceID,
                           const std::optional<anywhere::LocalNetworkInfo::InterfaceDetails>& primary) {
  TxtRecord txt;
  txt.set("name", name);
  txt.set("model", model);
  txt.set("ver", "2");
  txt.set("id", deviceID.uuidString());
  if (primary) {
    txt.set("ip", primary->ipv4Address);
    if (primary->broadcastAddress) txt.set("broadcast", *primary->broadcastAddress);
    if (primary->macAddress) txt.set("wake", *primary->macAddress);
  }
  return txt;
}

std::string serviceInstanceName(std::string name) {
  if (name.size() <= serviceInstanceNameLimit) return name;
  auto end = serviceInstanceNameLimit;
  // Back over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

}  // namespace session
