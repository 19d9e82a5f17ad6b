/*
 * Takes a file link from its first sealed message to a stored file or a refusal. readOpening()
 * decides what the phone wants; for an offer, run() calls stage() to claim space and open the
 * staging file, then feeds chunks to accept() and the completion message to finish(). A watch runs
 * beside that loop and refuses the transfer when bytes stop coming. All of these meet in outcome_:
 * whoever sets it first decides the result, and the others check it and stop. That check-and-set
 * relies on a single strand, since no lock guards the state.
 */
#include "files/file_receiver.hpp"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>

#include "platform/log.hpp"

namespace files {

namespace asio = boost::asio;
using protocol::MessageKind;
using protocol::ProtocolMessage;
using protocol::TransportEvent;

// The switch has no default, so a compiler can warn when a new reason lacks its text; the final
// return covers a value outside the enum.
const char* describe(RejectReason reason) {
  switch (reason) {
    case RejectReason::tooLarge: return "tooLarge";
    case RejectReason::noSpace: return "noSpace";
    case RejectReason::writeFailed: return "writeFailed";
    case RejectReason::badOffset: return "badOffset";
    case RejectReason::sizeMismatch: return "sizeMismatch";
    case RejectReason::timedOut: return "timedOut";
    case RejectReason::notAllowed: return "notAllowed";
    case RejectReason::contentMismatch: return "contentMismatch";
  }
  return "?";
}

platform::ContinuousClock::duration fileLinkTimeout(protocol::LinkClass linkClass) {
  return linkClass == protocol::LinkClass::relay ? std::chrono::seconds(45) : std::chrono::seconds(25);
}

namespace {

// An empty event means the stream has nothing more to give, and counts as the end just like a
// failure or a cancellation.
bool endsLink(const std::optional<TransportEvent>& event) {
  return !event || event->kind == TransportEvent::Kind::failed || event->kind == TransportEvent::Kind::cancelled;
}

// The result points into the event, so it is valid only while the caller keeps that event. It is
// not const because run() opens the record in place and later moves its bytes out.
protocol::SealedPayload* sealedRecord(TransportEvent& event) {
  if (event.kind != TransportEvent::Kind::message || !event.message ||
      event.message->kind != MessageKind::secureEnvelope)
    return nullptr;
  return std::get_if<protocol::SealedPayload>(&event.message->payload);
}

// Cancelling the task during the sleep makes it return without closing, which is how callers
// disarm it. It holds its own reference to the link, but `timers` must outlive it.
asio::awaitable<void> closeAfter(std::shared_ptr<protocol::FrameLink> link, platform::ContinuousClock::duration delay,
                                 platform::Timers& timers, bool sentNothing) {
  auto sleep = timers.sleepFor(delay);
  if (co_await std::move(sleep) != platform::SleepResult::elapsed) co_return;
  if (sentNothing) platform::Logger::session().notice("Closing a file connection that sent nothing");
  auto close = link->close();
  co_await std::move(close);
}

}  // namespace

asio::awaitable<FileReceiver::Opening> FileReceiver::readOpening(protocol::TransportEventStream& events,
                                                                 security::SecureSession& session,
                                                                 std::shared_ptr<protocol::FrameLink> link,
                                                                 platform::ContinuousClock::duration timeout,
                                                                 platform::Timers& timers) {
  auto executor = co_await asio::this_coro::executor;
  // The loop below has no time limit of its own: this watch closes the link, and the loop then
  // leaves on the event that ends the stream.
  auto watch = platform::spawnTask(executor, closeAfter(link, timeout, timers, true));
  Opening result;
  for (;;) {
    auto pop = events.pop();
    auto event = co_await std::move(pop);
    if (endsLink(event)) break;
    const auto* record = sealedRecord(*event);
    if (!record) continue;
    auto opened = session.open(*record);
    if (!opened) {
      platform::Logger::security().error("Closing file connection: secure record rejected");
      break;
    }
    auto message = ProtocolMessage::decode(*opened);
    // An event without a sealed record, or a body that does not decode, is passed over and the
    // wait goes on. A record that fails to open ends it, and the result stays `ended`.
    if (!message) continue;
    if (const auto* offer = message->payloadAs<protocol::FileOfferPayload>();
        offer && message->kind == MessageKind::fileOffer) {
      result.kind = Opening::Kind::offer;
      result.offer = *offer;
    } else if (const auto* request = message->payloadAs<protocol::FileRequestPayload>();
               request && message->kind == MessageKind::fileRequest) {
      result.kind = Opening::Kind::request;
      result.request = *request;
    }
    // The first message that decodes settles the opening. If it is neither an offer nor a request,
    // the kind stays `ended`.
    break;
  }
  watch.cancel();
  co_return result;
}

std::shared_ptr<FileReceiver> FileReceiver::make(std::shared_ptr<protocol::FrameLink> link,
                                                 security::SecureSession session, ReceiveStorage storage,
                                                 Settings settings, platform::Timers& timers) {
  return std::make_shared<FileReceiver>(std::move(link), std::move(session), std::move(storage), settings, timers);
}

FileReceiver::FileReceiver(std::shared_ptr<protocol::FrameLink> link, security::SecureSession session,
                           ReceiveStorage storage, Settings settings, platform::Timers& timers)
    : link_(std::move(link)),
      session_(std::move(session)),
      storage_(std::move(storage)),
      settings_(settings),
      timers_(timers),
      lastProgress_(timers.clock().continuousNow()) {}

FileReceiver::~FileReceiver() {
  // A promise of space outlives no receive; a staging file left here is
  // the start-up sweep's.
  releaseReservation();
}

// Turns a local failure into the few reasons the phone knows. ENOSPC and EDQUOT become noSpace,
// EPERM and EACCES become notAllowed, and anything else, such as EIO, becomes writeFailed.
RejectReason FileReceiver::rejectionReason(const ReceiveFileError& error) {
  if (const auto* placement = std::get_if<PlacementError>(&error))
    return *placement == PlacementError::outsideFolder ? RejectReason::notAllowed : RejectReason::writeFailed;
  const auto& code = std::get<std::error_code>(error);
  // The numbers below are errno values, and the same number in another category would mean
  // something different.
  if (code.category() != std::generic_category() && code.category() != std::system_category())
    return RejectReason::writeFailed;
  switch (code.value()) {
    case ENOSPC:
    case EDQUOT:
      return RejectReason::noSpace;
    case EPERM:
    case EACCES:
      return RejectReason::notAllowed;
    default:
      return RejectReason::writeFailed;
  }
}

// Returns once the outcome is settled and, after most refusals, the phone has had time to read the
// answer. Call it once per receiver.
asio::awaitable<FileReceiver::Outcome> FileReceiver::run(protocol::FileOfferPayload offer,
                                                         protocol::TransportEventStream events) {
  // Keeps the receiver alive until this coroutine ends; the progress watch holds only a weak
  // pointer.
  auto self = shared_from_this();
  offer_ = std::move(offer);
  auto executor = co_await asio::this_coro::executor;
  auto staged = stage();
  if (!co_await std::move(staged)) {
    // stage() has already sent its refusal when it returns false, so what is left is to let it
    // reach the phone.
    auto drain = drainBeforeClose(events);
    co_await std::move(drain);
    co_return outcome_.value_or(Outcome::ended());
  }
  auto watch = startProgressWatch(executor);
  while (!outcome_) {
    auto pop = events.pop();
    auto event = co_await std::move(pop);
    // Whatever arrives once the watch has decided is dropped.
    if (outcome_) break;
    if (endsLink(event)) {
      end();
      break;
    }
    auto* record = sealedRecord(*event);
    if (!record) continue;
    // Opened where it lies; a chunk's bytes are written from the record.
    auto opened = session_.openInPlace(*record);
    if (!opened) {
      platform::Logger::security().error("Closing file connection: secure record rejected");
      end();
      auto close = link_->close();
      co_await std::move(close);
      break;
    }
    const protocol::ByteView body(opened->data(), opened->size());
    // The view form is tried first because it leaves a chunk's bytes in the record; the full
    // decode is for bodies that are not chunks.
    auto chunk = ProtocolMessage::decodeFileChunkView(body);
    std::optional<ProtocolMessage> message;
    if (!chunk) {
      auto decoded = ProtocolMessage::decode(body);
      if (decoded) message = std::move(*decoded);
    }
    if (chunk) {
      if (chunk->transferID != offer_.transferID) continue;
      // The chunk's bytes stay where they lie, shared with the digest.
      auto owner = std::make_shared<const protocol::Bytes>(std::move(record->combined));
      // The chunk's view points into the buffer now held by `owner`. That reference has to travel
      // with the view, because the event and its record are gone after this round.
      auto step = accept(*chunk, std::move(owner));
      co_await std::move(step);
    } else if (message && message->kind == MessageKind::fileComplete) {
      const auto* complete = message->payloadAs<protocol::FileCompletePayload>();
      if (!complete || complete->transferID != offer_.transferID) continue;
      auto step = finish(*complete);
      co_await std::move(step);
    }
  }
  // Each way out of the loop has set outcome_, so it can be read here. A timed-out receive is not
  // drained because the watch closes that link itself.
  if (outcome_->kind == Outcome::Kind::rejected && outcome_->reason != RejectReason::timedOut) {
    auto drain = drainBeforeClose(events);
    co_await std::move(drain);
  }
  watch.cancel();
  co_return *outcome_;
}

// Does the checks that need no data first, and creates the file last. On false, reject() has
// already set the outcome and sent the reason; on true, the sink, writer, folder and staging name
// are all set.
asio::awaitable<bool> FileReceiver::stage() {
  if (offer_.fileSize > settings_.maximumFileSize) {
    auto refuse = reject(RejectReason::tooLarge);
    co_await std::move(refuse);
    co_return false;
  }
  // With no folder callback the receive fails as ENOENT, which rejectionReason() reports as
  // writeFailed.
  auto folder = storage_.folder ? storage_.folder() : std::unexpected(posixError(ENOENT));
  std::optional<ReceiveFolder> opened;
  std::optional<std::error_code> failure;
  if (!folder) {
    failure = folder.error();
  } else if (auto open = openReceiveFolder(*folder)) {
    opened = std::move(*open);
  } else {
    failure = open.error();
  }
  if (failure) {
    auto refuse = reject(rejectionReason(*failure));
    co_await std::move(refuse);
    co_return false;
  }
  const auto capacity =
      storage_.availableCapacity ? storage_.availableCapacity(opened->path) : std::optional<std::uint64_t>();
  // The whole offered size is claimed before the first byte arrives. From here on, reject(),
  // end(), a successful finish() or the destructor gives the claim back.
  reservation_ = storage_.reservations->reserve(offer_.fileSize, capacity);
  if (!reservation_) {
    auto refuse = reject(RejectReason::noSpace);
    co_await std::move(refuse);
    co_return false;
  }
  // The flag that turns on the start-up sweep is saved before the file it
  // sweeps exists: a crash between the two leaves no file the sweep misses.
  if (storage_.noteStaging) storage_.noteStaging();
  auto name = newStagingName();
  auto sink = storage_.openSink(*opened, name);
  if (!sink) {
    auto refuse = reject(rejectionReason(sink.error()));
    co_await std::move(refuse);
    co_return false;
  }
  // The sink comes first because the writer refers to it. The name is stored only once the sink is
  // open, so after a failed open discardStaging() has no file to unlink.
  sink_ = std::move(*sink);
  writer_ = std::make_unique<BackgroundWriter>(*sink_);
  folder_ = std::move(opened);
  stagingName_ = std::move(name);
  // Restarts the no-progress clock, so time spent on staging does not count against the phone.
  lastProgress_ = timers_.clock().continuousNow();
  co_return true;
}

// Takes one chunk. Chunks must arrive in order without gaps: a repeated or skipped one has an
// offset other than received_ and is refused as badOffset.
asio::awaitable<void> FileReceiver::accept(const protocol::FileChunkView& chunk,
                                           std::shared_ptr<const protocol::Bytes> owner) {
  if (chunk.offset != received_) {
    auto refuse = reject(RejectReason::badOffset);
    co_await std::move(refuse);
    co_return;
  }
  const std::uint64_t n = chunk.data.size();
  // Subtracting avoids the overflow that offset + n could cause. It cannot wrap below zero,
  // because the offset equals received_, which never passes fileSize. With a size of 100 and 96
  // received, 4 bytes remain, so a chunk of 8 is refused.
  if (offer_.fileSize - chunk.offset < n) {
    auto refuse = reject(RejectReason::sizeMismatch);
    co_await std::move(refuse);
    co_return;
  }
  // The writes go on behind the receive: a failed one is refused at the
  // next chunk or at the end.
  if (auto failed = writer_ ? writer_->failure() : posixError(EBADF)) {
    auto refuse = reject(rejectionReason(*failed));
    co_await std::move(refuse);
    co_return;
  }
  if (n > 0) {
    // Written and hashed on threads of their own, from the same buffer.
    writer_->add(owner, chunk.data);
    digest_.add(std::move(owner), chunk.data);
  }
  received_ += n;
  if (reservation_) storage_.reservations->consume(*reservation_, n);
  // An empty chunk does not count as progress, so a phone that sends nothing else still times out.
  if (n > 0) lastProgress_ = timers_.clock().continuousNow();
  // Reports once at least 32,768 new bytes have come in, and again at the full size. After a
  // report at 40,000, the next is due at 72,768 or more, or at the end of the file.
  if ((offer_.options & protocol::FileOfferPayload::optionWantsProgress) &&
      (received_ - reported_ >= progressStep || received_ == offer_.fileSize)) {
    reported_ = received_;
    // The receive goes on while a report leaves; it waits only for the
    // report before, so reports never pile up behind a slow link.
    if (progressReceipt_ && !progressReceipt_->isCompleted()) {
      auto before = progressReceipt_->wait();
      co_await std::move(before);
    }
    auto sealed = session_.seal(ProtocolMessage::fileProgress({offer_.transferID, received_}).encodedBody());
    if (sealed) progressReceipt_ = link_->sendOwned(ProtocolMessage::secureEnvelope(std::move(*sealed)));
  }
}

// Turns the staged bytes into the final file. The order matters: size, pending writes, digest,
// sync and close, mark, then move. A failure before the move ends in reject(), which removes the
// staging file, so nothing unverified gets a final name.
asio::awaitable<void> FileReceiver::finish(const protocol::FileCompletePayload& complete) {
  if (received_ != offer_.fileSize) {
    auto refuse = reject(RejectReason::sizeMismatch);
    co_await std::move(refuse);
    co_return;
  }
  // The chunks' own writes come first.
  if (auto written = writer_ ? writer_->finish() : std::unexpected(posixError(EBADF)); !written) {
    auto refuse = reject(rejectionReason(written.error()));
    co_await std::move(refuse);
    co_return;
  }
  const protocol::Bytes digest = digest_.digest();
  // The phone may leave the digest out; then the size alone is checked, and the answer still
  // carries the digest computed here.
  if (complete.sha256 && *complete.sha256 != digest) {
    auto refuse = reject(RejectReason::contentMismatch);
    co_await std::move(refuse);
    co_return;
  }
  if (!stagingName_ || !folder_) {
    auto refuse = reject(RejectReason::writeFailed);
    co_await std::move(refuse);
    co_return;
  }
  std::optional<ReceiveFileError> failure;
  if (sink_) {
    // The writer refers to the sink, so it goes before the sink is synced and closed. If the sync
    // fails, the sink stays in place and discardStaging() closes it.
    writer_.reset();
    auto synced = sink_->synchronize();
    auto closed = synced ? sink_->close() : std::expected<void, std::error_code>();
    if (!synced) failure = synced.error();
    else if (!closed) failure = closed.error();
    if (!failure) sink_.reset();
  }
  if (!failure) {
    // Marked while it still has its staging name, so the file does not appear under its final name
    // without the mark.
    if (auto marked = markQuarantined(*folder_, *stagingName_); !marked) failure = marked.error();
  }
  std::string name;
  if (!failure) {
    auto placed = place(*folder_, *stagingName_, offer_.filename);
    // place() returns the name the file really got, which can differ from the offered one; the
    // outcome and the answer use this one.
    if (placed) name = std::move(*placed);
    else failure = placed.error();
  }
  if (failure) {
    auto refuse = reject(rejectionReason(*failure));
    co_await std::move(refuse);
    co_return;
  }
  // The staging name no longer belongs to this receive. Clearing it keeps a later discardStaging()
  // from unlinking anything.
  stagingName_.reset();
  // Set before the answer is awaited, so the progress watch sees a finished receive and cannot
  // refuse it while the answer is on its way. A failed answer does not change the outcome.
  outcome_ = Outcome::saved(name, received_);
  releaseReservation();
  platform::Logger::session().info("Received a file from the iPhone (%{public}llu bytes)", (unsigned long long)received_);
  auto answer = send(ProtocolMessage::fileReceived({offer_.transferID, received_, name, digest}));
  co_await std::move(answer);
}

// The first outcome wins. It is set before the first co_await, so run() and the watch cannot both
// refuse. Space and staging file are let go before the answer, and so do not wait for a slow link.
asio::awaitable<void> FileReceiver::reject(RejectReason reason) {
  if (outcome_) co_return;
  outcome_ = Outcome::rejected(reason);
  releaseReservation();
  discardStaging();
  platform::Logger::session().notice("Refused an incoming file: %{public}s", describe(reason));
  auto answer = send(ProtocolMessage::fileRejected(
      {offer_.transferID, protocol::wireByte(reason), std::string(protocol::fileRejectedMessage(reason))}));
  co_await std::move(answer);
}

// Ends the receive without telling the phone, for a link that is gone or a record that did not
// open. An outcome already set is kept.
void FileReceiver::end() {
  if (!outcome_) outcome_ = Outcome::ended();
  releaseReservation();
  discardStaging();
}

// Can be called repeatedly: the id is cleared after the release, so one reservation is released
// once.
void FileReceiver::releaseReservation() {
  if (!reservation_) return;
  storage_.reservations->release(*reservation_);
  reservation_.reset();
}

void FileReceiver::discardStaging() {
  writer_.reset();
  if (sink_) {
    (void)sink_->close();
    sink_.reset();
  }
  // Unlinks through the folder's open descriptor, so it reaches the folder the file was created in
  // even if its path has since been renamed.
  if (stagingName_ && folder_) ::unlinkat(folder_->fd.get(), stagingName_->c_str(), 0);
  stagingName_.reset();
}

platform::TaskHandle FileReceiver::startProgressWatch(const platform::Executor& executor) {
  // Checks at a fifth of the limit, held between 20 ms and 1 s. A 25 s limit would give 5 s and is
  // cut to 1 s, so a stall is noticed between about 25 and 26 s; a 2 s limit gives 400 ms.
  auto tick = settings_.noProgressTimeout / 5;
  tick = std::clamp<platform::ContinuousClock::duration>(tick, std::chrono::milliseconds(20), std::chrono::seconds(1));
  return platform::spawnTask(executor, watchProgress(weak_from_this(), tick, timers_));
}

asio::awaitable<void> FileReceiver::watchProgress(std::weak_ptr<FileReceiver> weak,
                                                  platform::ContinuousClock::duration tick,
                                                  platform::Timers& timers) {
  for (;;) {
    auto sleep = timers.sleepFor(tick);
    if (co_await std::move(sleep) != platform::SleepResult::elapsed) co_return;
    // The strong reference lasts for one round only, so the watch does not keep the receiver alive
    // while it sleeps.
    auto self = weak.lock();
    if (!self || self->outcome_) co_return;
    if (timers.clock().continuousNow() - self->lastProgress_ < self->settings_.noProgressTimeout) continue;
    // The refusal goes out before the close, so the phone can learn the reason. The close then
    // wakes run() from its wait for events, and it finds the outcome set.
    auto refuse = self->reject(RejectReason::timedOut);
    co_await std::move(refuse);
    auto close = self->link_->close();
    co_await std::move(close);
    co_return;
  }
}

// Reads and drops events until the phone ends the link, or until the linger time passes and the
// closer ends it. Closing right after a refusal could cut the answer off.
asio::awaitable<void> FileReceiver::drainBeforeClose(protocol::TransportEventStream& events) {
  auto executor = co_await asio::this_coro::executor;
  auto closer = platform::spawnTask(executor, closeAfter(link_, settings_.linger, timers_, false));
  for (;;) {
    auto pop = events.pop();
    auto event = co_await std::move(pop);
    if (endsLink(event)) break;
  }
  closer.cancel();
}

asio::awaitable<bool> FileReceiver::send(ProtocolMessage message) {
  auto sealed = session_.seal(message.encodedBody());
  if (!sealed) co_return false;
  auto receipt = link_->send(ProtocolMessage::secureEnvelope(std::move(*sealed)));
  auto outcome = co_await receipt->wait();
  co_return outcome.has_value();
}

}  // namespace files
