// Sealed-message throughput from a phone to the Mac's side of a link:
// relayed (phone -> the fake relay on loopback -> WSS -> the relayed frame
// link) beside direct (a loopback TCP connection into the framed
// transport), in the same run. The phone seals each 16 KiB message with
// AES-256-GCM and writes its frame; the Mac's side takes it from the link's
// events and opens it. Interleaved rounds; the ratio is relayed over direct.
// The relay sockets run on their own I/O thread, as in the host. The fake
// relay runs on threads of its own, but on this machine: its reading from
// the phone, its TLS towards the Mac and the second loopback hop take cores
// that the relayed side then waits for, as a remote relay's would not. So
// the Mac's own CPU time per MiB (the host thread, and the relay thread on
// the relayed side) is reported beside the throughput: that figure is ours
// alone.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/relay/relay_offers.hpp"
#include "platform/allocator.hpp"
#include "platform/executor.hpp"
#include "protocol/transport/message_transport.hpp"
#include "security/crypto.hpp"
#include "side_by_side.hpp"
#include "support/relay/fake_relay.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
namespace fs = std::filesystem;

namespace {

// CPU time so far of this process's threads named `host` or `relay-io`.
double macCpuSeconds() {
  double total = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "bench-host" && name != "relay-io") continue;
    const auto tid = std::stol(task.path().filename().string());
    // The kernel's CPU clock of one thread of this process.
    const clockid_t clock = clockid_t((~std::uint32_t(tid)) << 3 | 6);
    timespec spent{};
    if (::clock_gettime(clock, &spent) == 0) total += double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
  }
  return total;
}

struct CpuUse {
  double seconds = 0;
  double mebibytes = 0;
  double msPerMiB() const { return mebibytes > 0 ? seconds * 1000 / mebibytes : 0; }
};

constexpr std::size_t messageBytes = 16 * 1024;
// Rounds long enough (≈0.1-0.2 s each) that a scheduler's hiccup on one
// side does not decide a round, and enough pairs that a few slow rounds of
// either side do not move the median.
constexpr int messagesPerRound = 4096;  // 64 MiB
constexpr int pairs = 31;
const protocol::Bytes key(32, 0x42);

// The Mac's side: opens every record of the link and counts them.
struct Opener {
  std::atomic<int> opened{0};
  asio::awaitable<void> run(protocol::TransportEventStream events) {
    while (auto event = co_await events.pop()) {
      if (event->kind != protocol::TransportEvent::Kind::message) continue;
      auto* record = std::get_if<protocol::SealedPayload>(&event->message->payload);
      if (record && security::crypto::aesGcmOpen(key, record->combined, {})) opened.fetch_add(1);
    }
  }
};

// The phone's side: a blocking socket writing sealed frames.
double round(tcp::socket& phone, Opener& opener, CpuUse& use) {
  const int target = opener.opened.load() + messagesPerRound;
  const protocol::Bytes plaintext(messageBytes, 0x5A);
  const double cpuBefore = macCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < messagesPerRound; ++i) {
    auto sealed = security::crypto::aesGcmSeal(key, plaintext, {});
    auto frame = protocol::ProtocolMessage::secureEnvelope({std::uint64_t(i + 1), std::move(*sealed)}).encodeFrame();
    asio::write(phone, asio::buffer(frame));
  }
  while (opener.opened.load() < target) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mebibytes = double(messageBytes) * messagesPerRound / (1024.0 * 1024.0);
  use.seconds += macCpuSeconds() - cpuBefore;
  use.mebibytes += mebibytes;
  return mebibytes / seconds;
}

}  // namespace

int main() {
  // As the host sets it: the relayed side's messages are fresh buffers of
  // up to 256 KiB, which glibc's defaults would map and unmap one by one.
  platform::keepLargeBuffersInHeap();
  const auto folder = fs::temp_directory_path() / ("relay-bench-" + protocol::Uuid::random().uuidString());
  fs::create_directories(folder);
  {
    platform::HostRuntime host("bench-host");
    host.start();
    asio::io_context phoneIO;

    // Direct.
    tcp::acceptor acceptor(phoneIO, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket directPhone(phoneIO);
    directPhone.connect(acceptor.local_endpoint());
    directPhone.set_option(tcp::no_delay(true));
    tcp::socket accepted(host.context());
    acceptor.accept(accepted);
    auto direct = protocol::MessageTransport::create(std::move(accepted), protocol::LinkClass::remote);
    Opener directOpener;
    platform::spawnTask(host.executor(), directOpener.run(direct->events()));

    // Relayed.
    relay::FakeRelay relay(folder);
    auto anywhereKey = security::crypto::Ed25519PrivateKey::generate();
    relay.trustMacKey(anywhereKey.publicKeyRaw());
    std::promise<std::shared_ptr<anywhere::RelayFrameLink>> linked;
    auto service = std::make_shared<anywhere::RelayOfferService>(anywhere::RelayOfferService{
        host.executor(), anywhere::beastRelaySockets(anywhere::relayIoExecutor(), relay.caFile()), relay.url(),
        relay.issueToken(), anywhereKey, [&linked](std::shared_ptr<anywhere::RelayFrameLink> link) {
          linked.set_value(std::move(link));
        }});
    platform::spawnTask(host.executor(), [](std::shared_ptr<anywhere::RelayOfferService> s) -> asio::awaitable<void> {
      co_await anywhere::servePresenceOnce(s);
    }(service));
    if (!relay.waitForPresence(std::chrono::seconds(10))) return 1;
    tcp::socket relayedPhone(phoneIO);
    relayedPhone.connect(tcp::endpoint(asio::ip::address_v4::loopback(), relay.phonePort()));
    relayedPhone.set_option(tcp::no_delay(true));
    asio::write(relayedPhone, asio::buffer(std::string("control\n")));
    auto link = linked.get_future().get();
    // As the session does once the phone has authenticated.
    link->liftPreAuthLimit();
    Opener relayedOpener;
    platform::spawnTask(host.executor(), relayedOpener.run(link->events()));
    if (!relay.waitFor([&] { return relay.joinedSessions() == 1; }, std::chrono::seconds(10))) return 1;

    CpuUse relayedUse, directUse;
    bench::sideBySide("relayed_vs_direct_sealed_16KiB", pairs, [&] { return round(relayedPhone, relayedOpener, relayedUse); },
                      [&] { return round(directPhone, directOpener, directUse); }, "MiB/s (higher is better)");
    bench::figure("mac_cpu_ms_per_MiB_relayed", relayedUse.msPerMiB(), "ms of CPU per MiB (host and relay threads)");
    bench::figure("mac_cpu_ms_per_MiB_direct", directUse.msPerMiB(), "ms of CPU per MiB (host thread)");

    asio::co_spawn(host.executor(), link->close(), asio::use_future).get();
    asio::co_spawn(host.executor(), direct->close(), asio::use_future).get();
    host.stop();
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
