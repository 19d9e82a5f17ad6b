// The real listener on loopback: plain Asio sockets connect to it.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "../anywhere/interface_fixtures.hpp"
#include "listener_doubles.hpp"
#include "session/incoming_connections.hpp"
#include "session/lan_listener.hpp"
#include "session/listener_upkeep.hpp"
#include "support/capturing_log_sink.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The upkeep and the gates on a host thread of their own, as the host runs
// them; a listener is made there too, or on a context two threads run.
struct LoopbackListener : ::testing::Test {
  // Members are destroyed in reverse order, so the log, declared first, outlives the host thread
  // and the objects that may still write to it.
  support::CapturingLogSink log;
  platform::HostRuntime runtime{"listener-test"};
  asio::io_context& io = runtime.context();
  asio::io_context pool;
  // Without this guard pool.run() would return at once on an idle context, and both pool threads
  // would end before any listener used them. It is optional so that TearDown can drop it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> poolWork{pool.get_executor()};
  std::vector<std::thread> poolThreads;
  platform::SystemTimers timers;
  doubles::FakeDiscovery discovery;
  doubles::FakePathMonitor monitor;
  // The machine's real subnets would not hold loopback anyway; a fixed list
  // keeps the test independent of them.
  anywhere::FixedInterfaceList interfaces{std::vector<anywhere::InterfaceEntry>{fixtures::loopback()}};
  // Both gates share one pre-auth deadline and the host executor; they differ in how many silent
  // links they hold. Having two lets a test see from the pending counts which of them a connection
  // was put through.
  std::shared_ptr<pairing::PreAuthGate> lan =
      pairing::PreAuthGate::make(pairing::lanGateMaxPending, pairing::preAuthDeadline, timers, io.get_executor());
  std::shared_ptr<pairing::PreAuthGate> internet =
      pairing::PreAuthGate::make(pairing::internetGateMaxPending, pairing::preAuthDeadline, timers, io.get_executor());

  // Guards `links`, which the connection handler appends to while the test thread waits on
  // `arrived`.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::shared_ptr<pairing::PreAuthGate::Ticket>, std::shared_ptr<protocol::FrameLink>>> links;

  std::unique_ptr<session::AsioListenerFactory> factory;
  std::shared_ptr<session::IncomingConnections> incoming;
  std::shared_ptr<session::ListenerUpkeep> upkeep;

  // Runs f on the host thread and blocks until its result is there, so state owned by that thread
  // can be read without a lock. It must not be called from the host thread itself: the wait would
  // hold up the only thread that could run the task.
  template <typename F>
  std::invoke_result_t<F> onHost(F f) {
    // The packaged task also carries an exception thrown by f, which get() then rethrows on the
    // test thread.
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }

  void SetUp() override {
    runtime.start();
    // With two threads in run(), handlers on the pool can overlap unless a strand keeps them in
    // order; that is the case the listenOnPool variant puts to the test.
    for (int i = 0; i < 2; ++i) poolThreads.emplace_back([this] { pool.run(); });
  }
  void TearDown() override {
    // Tickets and links are let go on the host thread, where their gates run. The upkeep goes
    // before `incoming` because its newConnection hook calls into it. After a test that skipped
    // before build(), `links` is empty and both pointers are null, so these steps do nothing.
    onHost([this] {
      for (auto& [ticket, link] : links) ticket->release();
      links.clear();
      upkeep.reset();
      incoming.reset();
      return 0;
    });
    runtime.stop();
    // Dropping the guard and stopping the pool makes run() return on both threads. They have to be
    // joined here, since destroying a joinable std::thread ends the process.
    poolWork.reset();
    pool.stop();
    for (auto& t : poolThreads) t.join();
  }


  // Wires factory, incoming connections and upkeep together and starts listening. Only the
  // factory's executor depends on listenOnPool; the rest stays on the host context. On return
  // startListening() has run, but advertising may begin later, so tests wait for isAdvertising()
  // before they connect.
  void build(session::LanListenerConfig config, bool listenOnPool = false) {
    factory = std::make_unique<session::AsioListenerFactory>(listenOnPool ? pool.get_executor() : io.get_executor(),
                                                             discovery, config);
    incoming = session::IncomingConnections::make({io.get_executor(), interfaces, lan, internet,
                                                  [this](auto ticket, auto link, auto) {
                                                    // The handler and the waiting test run on different
                                                    // threads, so the append happens under the lock. The
                                                    // ticket is kept with its link, and both stay until
                                                    // TearDown.
                                                    std::lock_guard lock(mutex);
                                                    links.emplace_back(ticket, link);
                                                    arrived.notify_all();
                                                  },
                                                  nullptr});
    session::ListenerUpkeep::Hooks hooks;
    // `incoming` is assigned before the upkeep starts listening, so the hook finds it set from the
    // first accepted socket on.
    hooks.newConnection = [this](tcp::socket socket, tcp::endpoint peer) {
      incoming->listenerConnection(std::move(socket), peer);
    };
    upkeep = session::ListenerUpkeep::make(
        {io.get_executor(), timers, *factory, discovery, interfaces, monitor,
         [] { return std::expected<protocol::Uuid, std::string>(protocol::Uuid::random()); },
         [] { return std::string("Studio"); }, [] { return std::string("Model"); }},
        std::move(hooks));
    onHost([this] {
      upkeep->startListening();
      return 0;
    });
  }

  // Polls every 10 ms and evaluates the condition on the host thread, so it may read the upkeep
  // directly. The limit is looked at only between polls, and a limit of zero returns false without
  // trying the condition.
  bool waitFor(std::function<bool()> condition, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (onHost(condition)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Reads the port from the newest advertiser. back() needs at least one, so call this only once
  // advertising has been seen. With a configured port of 0 this is how a test learns which port
  // the system chose.
  std::uint16_t advertisedPort() {
    return onHost([this] { return discovery.advertisers.back()->registration.port; });
  }
};

struct Loopback : LoopbackListener, ::testing::WithParamInterface<const char*> {};

TEST_P(Loopback, AConnectionIsRemoteAndWaitsWithATicket) {
  auto address = asio::ip::make_address(GetParam());
  {
    // Skip where the system has no such loopback (IPv6 turned off).
    asio::io_context probe;
    tcp::acceptor acceptor(probe);
    boost::system::error_code ec;
    // Opening and binding to port 0 is enough to show that the address exists here. The bind is
    // tried only if the open worked, so `ec` keeps the first failure.
    acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (!ec) acceptor.bind(tcp::endpoint(address, 0), ec);
    if (ec) GTEST_SKIP() << "no " << GetParam();
  }
  build({0, address});
  ASSERT_TRUE(waitFor([this] { return upkeep->isAdvertising(); }));
  auto port = advertisedPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(onHost([this] { return discovery.advertisers.back()->registration.type; }), "_sorvell._tcp");

  asio::io_context client;
  tcp::socket phone(client);
  // Synchronous calls do their work on the calling thread, so the client context never needs to be
  // run.
  phone.connect(tcp::endpoint(address, port));
  {
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so a connection that arrived before this line
    // is not missed.
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [this] { return !links.empty(); }));
  }
  auto link = links[0].second;
  EXPECT_TRUE(links[0].first);
  EXPECT_EQ(link->linkClass(), protocol::LinkClass::remote);
  EXPECT_NE(link->peerDescription().find(GetParam()), std::string::npos) << link->peerDescription();
  // The peer is classed remote, so its ticket takes a place in the internet gate and the LAN gate
  // stays at zero.
  EXPECT_EQ(internet->pending(), 1);
  EXPECT_EQ(lan->pending(), 0);
  EXPECT_TRUE(log.contains("Session", platform::LogLevel::info, "Incoming connection from "));
}

INSTANTIATE_TEST_SUITE_P(Addresses, Loopback, ::testing::Values("127.0.0.1", "::1"));

// Phones that connect at once are all taken, each handed on with its own
// peer, by a listener on the host thread (no strand) or on another context
// (a strand of its own); past the gate's places the oldest silent link makes
// room and is closed. A peer that sent its bytes before
// the host took the connection has them read as its link starts.
struct Burst : LoopbackListener, ::testing::WithParamInterface<bool> {};

TEST_P(Burst, EveryConnectionOfABurstIsTakenAndThePlacesHold) {
  build({0, asio::ip::address_v4::loopback()}, GetParam());
  ASSERT_TRUE(waitFor([this] { return upkeep->isAdvertising(); }));
  const auto port = advertisedPort();
  constexpr int count = 40;
  asio::io_context client;
  std::vector<tcp::socket> phones;
  for (int i = 0; i < count; ++i) {
    phones.emplace_back(client);
    phones.back().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // Only the first phone speaks, and it does so right after connecting, before the next phone is
    // made. That gives it both roles below: its link has bytes waiting, and it is no longer a
    // silent link when places run out.
    if (i == 0) asio::write(phones.back(), asio::buffer(protocol::ProtocolMessage::ping(7).encodeFrame()));
  }
  {
    std::unique_lock lock(mutex);
    // The handler runs for all 40, also for links displaced later: `links` keeps those too, so its
    // size counts arrivals and not places held.
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [this] { return links.size() == std::size_t(count); }));
  }
  std::set<std::string> peers;
  for (const auto& [ticket, link] : links) peers.insert(link->peerDescription());
  // Two links described by the same peer would collapse into one entry and leave the set smaller
  // than 40.
  EXPECT_EQ(peers.size(), std::size_t(count));
  for (const auto& phone : phones)
    EXPECT_TRUE(peers.contains("127.0.0.1:" + std::to_string(phone.local_endpoint().port())));
  EXPECT_EQ(internet->pending(), pairing::internetGateMaxPending);
  // Every arrival past the limit pushes out one other. With a limit of 10, for example, 40
  // arrivals would leave 10 pending and 30 displaced.
  EXPECT_EQ(internet->displaced(), std::uint64_t(count - pairing::internetGateMaxPending));
  // The first phone had spoken, so it was not the one to make room.
  auto first = std::find_if(links.begin(), links.end(), [&](const auto& entry) {
    // Looked up by port and not taken as links[0], because the order of the handler calls need not
    // be the order of connecting.
    return entry.second->peerDescription() == "127.0.0.1:" + std::to_string(phones[0].local_endpoint().port());
  });
  ASSERT_NE(first, links.end());
  auto events = first->second->events();
  // The pop runs on the host context while the test thread blocks on the future. The ready event
  // has to come first, even though the ping's bytes may have been there before the link started.
  auto ready = asio::co_spawn(io, events.pop(), asio::use_future).get();
  EXPECT_EQ(ready, protocol::TransportEvent::ready());
  auto ping = asio::co_spawn(io, events.pop(), asio::use_future).get();
  ASSERT_TRUE(ping && ping->message);
  EXPECT_EQ(*ping->message, protocol::ProtocolMessage::ping(7));
  // The displaced are closed: their phones read the end; the rest wait on.
  std::vector<bool> ended(std::size_t(count), false);
  int closed = 0;
  // A phone still waiting has nothing to read; without non-blocking mode the first such read would
  // hang the loop.
  for (auto& phone : phones) phone.non_blocking(true);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (closed < count - pairing::internetGateMaxPending && std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < phones.size(); ++i) {
      // Skipping a phone already seen as ended keeps it from being counted again on the next
      // round.
      if (ended[i]) continue;
      std::uint8_t byte;
      boost::system::error_code ec;
      phones[i].read_some(asio::buffer(&byte, 1), ec);
      // A close can reach the phone as an orderly end or as a reset, and both count. Another
      // error, such as would_block, leaves the phone for the next round.
      if (ec == asio::error::eof || ec == asio::error::connection_reset) {
        ended[i] = true;
        ++closed;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(closed, count - pairing::internetGateMaxPending);
  EXPECT_FALSE(ended[0]);
  // The last phone is the youngest link, so as long as older silent links exist it is not the one
  // to go.
  EXPECT_FALSE(ended[std::size_t(count - 1)]);
}

INSTANTIATE_TEST_SUITE_P(Listeners, Burst, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("OnAnotherContext") : std::string("OnTheHostThread");
});

TEST_F(LoopbackListener, APortInUseShowsItsTextAndIsRetriedUntilFree) {
  asio::io_context other;
  // This constructor opens, binds and listens in one step, so the port is taken before its number
  // is handed to build().
  auto blocker = std::make_unique<tcp::acceptor>(other, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto port = blocker->local_endpoint().port();
  build({port, asio::ip::address_v4::loopback()});
  ASSERT_TRUE(waitFor([this] { return upkeep->lastError().has_value(); }));
  EXPECT_EQ(onHost([this] { return upkeep->lastError(); }), session::portInUseText);
  EXPECT_FALSE(onHost([this] { return upkeep->isAdvertising(); }));
  EXPECT_TRUE(log.contains("Discovery", platform::LogLevel::error, "Listener failed: "));

  blocker.reset();
  // Destroying the blocker frees the port. Nothing else prompts the upkeep, so advertising within
  // the limit shows that it retries by itself.
  ASSERT_TRUE(waitFor([this] { return upkeep->isAdvertising(); }, 8s));
  EXPECT_EQ(onHost([this] { return upkeep->lastError(); }), std::nullopt);
  EXPECT_EQ(advertisedPort(), port);
}

TEST_F(LoopbackListener, AMissingDaemonFailsTheListener) {
  // Set before build(), because build() already starts the listener and with it the advertiser.
  discovery.failWith = session::AdvertiserFailure::daemonUnavailable;
  build({0, asio::ip::address_v4::loopback()});
  ASSERT_TRUE(waitFor([this] { return upkeep->lastError().has_value(); }));
  EXPECT_EQ(onHost([this] { return upkeep->lastError(); }), session::notVisibleText);
  EXPECT_TRUE(log.contains("Discovery", platform::LogLevel::error,
                           "Listener failed: avahi: Daemon not running; auto-retrying"));
}

}  // namespace
