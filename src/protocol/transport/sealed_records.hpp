#pragma once
// Reading a link's encrypted records off its event stream.
#include <boost/asio/awaitable.hpp>
#include <optional>

#include "protocol/transport/frame_link.hpp"

namespace protocol {

// The next secure envelope of the stream, passing over readiness and every
// other message; none once the link has ended, failed or been cancelled.
boost::asio::awaitable<std::optional<SealedPayload>> nextSealedRecord(TransportEventStream& events);

}  // namespace protocol
