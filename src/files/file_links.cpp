/*
 * Serves one file link from its opening message to its close. The opening decides whether a
 * FileReceiver takes an offered file or a FileProvider answers a request, and the link is closed
 * after either.
 */
#include "files/file_links.hpp"

namespace files {

namespace asio = boost::asio;

std::shared_ptr<FileLinks> FileLinks::make(Dependencies dependencies) {
  return std::make_shared<FileLinks>(std::move(dependencies));
}

FileLinks::FileLinks(Dependencies dependencies)
    : deps_(std::move(dependencies)), gate_{deps_.host, deps_.io, deps_.makeChooser, false} {}

asio::awaitable<void> FileLinks::serveFileLink(std::shared_ptr<protocol::FrameLink> link,
                                               security::SecureSession session,
                                               protocol::TransportEventStream events) {
  // Holds this object across the suspensions below, so the caller may drop its own reference
  // meanwhile.
  auto self = shared_from_this();
  const auto timeout = fileLinkTimeout(link->linkClass());
  // One strand for this link, used for both the opening read and the receiver's run.
  const platform::Executor strand = platform::makeStrand(deps_.io);
  auto read = platform::runOn(strand, FileReceiver::readOpening(events, session, link, timeout, deps_.timers));
  auto opening = co_await std::move(read);
  switch (opening.kind) {
    case FileReceiver::Opening::Kind::offer: {
      auto receiver = FileReceiver::make(link, session, deps_.storage, {timeout, receiveLinger, maximumReceiveSize},
                                         deps_.timers);
      auto run = platform::runOn(strand, receiver->run(*opening.offer, events));
      co_await std::move(run);
      break;
    }
    case FileReceiver::Opening::Kind::request: {
      FileProvider provider(link, session);
      // Requests are not served over a relay link: the peer is told that this request failed, and
      // gate_ is not consulted.
      if (link->linkClass() == protocol::LinkClass::relay) {
        auto refuse = provider.send(protocol::ProtocolMessage::fileRequestEnded(
            {opening.request->requestID, protocol::FileRequestEndedPayload::Reason::failed}));
        co_await std::move(refuse);
      } else {
        auto serve = provider.serve(*opening.request, events, gate_);
        co_await std::move(serve);
      }
      break;
    }
    case FileReceiver::Opening::Kind::ended:
      break;
  }
  // Reached from all three cases; when the opening ended early, closing is all that is left.
  auto close = link->close();
  co_await std::move(close);
}

}  // namespace files
