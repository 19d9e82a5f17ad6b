#pragma once
// The file links of the session manager: waits for the phone's first file
// message, then receives the offered file or serves the request, and
// closes the link when that is over.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "files/file_provider.hpp"
#include "files/file_receiver.hpp"
#include "files/receive_storage.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"

namespace files {

class FileLinks : public std::enable_shared_from_this<FileLinks> {
 public:
  struct Dependencies {
    // The host thread: the chooser lives there.
    platform::Executor host;
    // Where receives write and sends read; each link gets a strand of it.
    platform::Executor io;
    platform::Timers& timers;
    ReceiveStorage storage;
    MakeFileChooser makeChooser;
  };

  static std::shared_ptr<FileLinks> make(Dependencies dependencies);
  explicit FileLinks(Dependencies dependencies);

  // On the host thread; never fails. The link is closed when it returns.
  boost::asio::awaitable<void> serveFileLink(std::shared_ptr<protocol::FrameLink> link,
                                             security::SecureSession session, protocol::TransportEventStream events);

  const ReceiveStorage& storage() const { return deps_.storage; }

 private:
  Dependencies deps_;
  ChooserGate gate_;
};

}  // namespace files
