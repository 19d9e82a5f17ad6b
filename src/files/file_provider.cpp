/*
 * Answers a phone's request for a file: serve() takes the single chooser slot, waits for a choice
 * and hands the path to sendFile() on the io executor. While the chooser is open, a watcher reads
 * the link's events and cancels the chooser if the link ends. Messages leave through send(), which
 * seals them and waits for the receipt; that wait is what paces the chunks. The request's id is
 * reused as the transfer id, so the phone can match the offer, the chunks and the ending to what
 * it asked for.
 */
#include "files/file_provider.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/placement.hpp"
#include "platform/log.hpp"

namespace files {

namespace asio = boost::asio;
using protocol::FileRequestEndedPayload;
using protocol::ProtocolMessage;
using protocol::TransportEvent;

namespace {

const platform::Logger& providerLog() {
  static const platform::Logger logger = platform::makeLogger("FileProvider");
  return logger;
}

void logStopped() { providerLog().notice("Sending a file to the iPhone stopped: the connection closed"); }

// Cancels the chooser once the link has ended.
asio::awaitable<void> watchLink(protocol::TransportEventStream events, std::shared_ptr<FileChooser> chooser) {
  for (;;) {
    auto pop = events.pop();
    auto event = co_await std::move(pop);
    if (!event || event->kind == TransportEvent::Kind::failed || event->kind == TransportEvent::Kind::cancelled)
      break;
  }
  // A watcher cancelled because the choice is already made stops here and leaves the chooser
  // alone.
  if (co_await platform::isCancelled()) co_return;
  chooser->cancel();
}

}  // namespace

FileProvider::FileProvider(std::shared_ptr<protocol::FrameLink> link, security::SecureSession session,
                           std::size_t chunkSize)
    : link_(std::move(link)), session_(std::move(session)), chunkSize_(chunkSize) {}

asio::awaitable<bool> FileProvider::send(ProtocolMessage message) {
  auto sealed = session_.seal(message.encodedBody());
  if (!sealed) co_return false;
  auto receipt = link_->send(ProtocolMessage::secureEnvelope(std::move(*sealed)));
  auto outcome = co_await receipt->wait();
  co_return outcome.has_value();
}

asio::awaitable<void> FileProvider::serve(protocol::FileRequestPayload request, protocol::TransportEventStream events,
                                          ChooserGate& gate) {
  // No co_await lies between this test and setting the flag, so two requests on the host thread
  // cannot both get past it.
  if (gate.chooserOpen) {
    auto busy = send(ProtocolMessage::fileRequestEnded({request.requestID, FileRequestEndedPayload::Reason::busy}));
    co_await std::move(busy);
    co_return;
  }
  gate.chooserOpen = true;
  std::shared_ptr<FileChooser> chooser =
      gate.makeChooser ? gate.makeChooser() : std::make_unique<HeadlessFileChooser>();
  auto watcher = platform::spawnTask(gate.host, watchLink(events, chooser));
  std::optional<std::filesystem::path> chosen;
  try {
    auto choose = chooser->choose();
    chosen = co_await std::move(choose);
  } catch (...) {
    // Without this reset, a chooser that throws would leave the flag set and later requests would
    // be answered as busy.
    gate.chooserOpen = false;
    watcher.cancel();
    throw;
  }
  // The slot is given back before the transfer starts, so another request can open a chooser while
  // this file streams.
  gate.chooserOpen = false;
  watcher.cancel();
  if (!chosen) {
    auto cancelled =
        send(ProtocolMessage::fileRequestEnded({request.requestID, FileRequestEndedPayload::Reason::cancelledOnMac}));
    co_await std::move(cancelled);
    co_return;
  }
  auto transfer = platform::runOn(gate.io, sendFile(std::move(*chosen), request.requestID));
  co_await std::move(transfer);
}

asio::awaitable<void> FileProvider::sendFile(std::filesystem::path path, protocol::Uuid transferID) {
  // Without O_NONBLOCK a chosen pipe would hold the open forever. Only a
  // regular file has an end its size names: a device such as /dev/zero or a
  // pipe would stream without one. A link is followed to what it names.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    auto unavailable =
        send(ProtocolMessage::fileRequestEnded({transferID, FileRequestEndedPayload::Reason::unavailable}));
    co_await std::move(unavailable);
    co_return;
  }
  // The offer carries the last path component, not the folders above it.
  auto offer = send(ProtocolMessage::fileOffer({transferID, path.filename().string(), std::uint64_t(info.st_size), 0}));
  if (!co_await std::move(offer)) {
    logStopped();
    co_return;
  }
  std::uint64_t offset = 0;
  for (;;) {
    // The buffer is new each round because the last one was moved into its message. With full
    // reads and the default chunk size, a 600,000-byte file leaves as 262,144 bytes at offset 0,
    // 262,144 at 262,144 and 75,712 at 524,288.
    protocol::Bytes data(chunkSize_);
    ssize_t n = -1;
    do {
      n = ::read(file.get(), data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      logStopped();
      break;
    }
    // Zero bytes read means the end of the file. An empty file sends its offer and then this
    // message, with no chunk between.
    if (n == 0) {
      auto complete = send(ProtocolMessage::fileComplete({transferID, std::nullopt}));
      if (co_await std::move(complete)) providerLog().info("Sent a file to the iPhone");
      else logStopped();
      break;
    }
    data.resize(std::size_t(n));
    auto chunk = send(ProtocolMessage::fileChunk({transferID, offset, std::move(data)}));
    if (!co_await std::move(chunk)) {
      logStopped();
      break;
    }
    offset += std::uint64_t(n);
  }
}

}  // namespace files
