/*
 * Pops events one by one until a sealed record turns up or the stream ends; the events passed over
 * are gone for later readers.
 */
#include "protocol/transport/sealed_records.hpp"

namespace protocol {

boost::asio::awaitable<std::optional<SealedPayload>> nextSealedRecord(TransportEventStream& events) {
  for (;;) {
    auto pop = events.pop();
    auto event = co_await std::move(pop);
    if (!event || event->kind == TransportEvent::Kind::failed || event->kind == TransportEvent::Kind::cancelled)
      co_return std::nullopt;
    if (event->kind != TransportEvent::Kind::message || !event->message ||
        event->message->kind != MessageKind::secureEnvelope)
      continue;
    // An envelope whose payload is of another type is skipped too.
    if (auto* record = std::get_if<SealedPayload>(&event->message->payload)) co_return std::move(*record);
  }
}

}  // namespace protocol
