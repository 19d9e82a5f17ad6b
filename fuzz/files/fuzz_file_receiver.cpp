// What a phone sends on a file link, record by record: the receiver never
// writes outside its folder, and whatever the outcome, no staging file and
// no promise of space is left behind.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>

#include "files/file_receiver.hpp"
#include "protocol/byte_codec.hpp"
#include "security/secure_session.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

namespace {

// Made once per process and shared by every input. The name sits in a writable array because
// mkdtemp replaces its X characters in place.
const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    char name[] = "/tmp/fuzz-file-receiver-XXXXXX";
    return std::filesystem::path(::mkdtemp(name));
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ignored;
  // The folder outlives a single input, so files received in the previous run are cleared first
  // and each run starts from an empty folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers(io, clock);
  auto link = std::make_shared<support::FakeFrameLink>();
  // Both ends use one key for both directions, so what the phone session seals the mac session can
  // open without a handshake.
  const protocol::Bytes key(32, 7);
  security::SecureSession mac{security::crypto::SymmetricKey(key), security::crypto::SymmetricKey(key)};
  security::SecureSession phone{security::crypto::SymmetricKey(key), security::crypto::SymmetricKey(key)};

  files::ReceiveStorage storage;
  storage.folder = []() -> std::expected<std::filesystem::path, std::error_code> { return folder(); };
  // A fixed 1 MiB of free space keeps the result independent of the real disk.
  storage.availableCapacity = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1 << 20); };
  storage.openSink = [](const files::ReceiveFolder& f, const std::string& name)
      -> std::expected<std::unique_ptr<files::ReceiveSink>, std::error_code> {
    auto sink = files::FileHandleSink::open(f, name);
    if (!sink) return std::unexpected(sink.error());
    return std::unique_ptr<files::ReceiveSink>(std::move(*sink));
  };
  // Kept aside so that the final check can count the promises of space still held after the
  // receiver is done.
  auto reservations = storage.reservations;

  // Each input is a list of message bodies, each with a u16 length.
  protocol::ByteReader reader(protocol::ByteView(data, size));
  std::vector<protocol::Bytes> bodies;
  // A length larger than the bytes left ends the list: a length of 5 with 3 bytes remaining drops
  // that body and keeps those before it.
  while (auto length = reader.readUInt16()) {
    auto body = reader.readBytes(*length);
    if (!body) break;
    bodies.push_back(std::move(*body));
  }
  if (bodies.empty()) return 0;
  // The first body is handed to the receiver as an already decoded offer. The later ones are
  // sealed without being decoded here, so malformed messages also reach the receiver inside valid
  // envelopes.
  auto first = protocol::ProtocolMessage::decode(bodies.front());
  if (!first || first->kind != protocol::MessageKind::fileOffer) return 0;
  const auto offer = *first->payloadAs<protocol::FileOfferPayload>();

  auto receiver = files::FileReceiver::make(link, mac, storage, {}, timers);
  boost::asio::co_spawn(io, receiver->run(offer, link->events()), boost::asio::detached);
  timers.runUntilIdle();
  for (std::size_t i = 1; i < bodies.size(); ++i) {
    auto sealed = phone.seal(bodies[i]);
    link->deliver(protocol::ProtocolMessage::secureEnvelope(*sealed));
    // Running to idle after each delivery lets the receiver react to one record before the next
    // arrives.
    timers.runUntilIdle();
  }
  // Cancelling the link and moving virtual time on by 30 seconds must bring any transfer to an
  // outcome, even one whose records stopped halfway.
  link->report(protocol::TransportEvent::cancelled());
  timers.advance(std::chrono::seconds(30));
  if (!receiver->outcome()) std::abort();
  std::size_t staging = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder(), ignored))
    if (entry.path().filename().string().ends_with(".tvpart")) ++staging;
  if (staging != 0 || reservations->count() != 0) std::abort();
  return 0;
}
