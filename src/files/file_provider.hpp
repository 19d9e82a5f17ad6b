#pragma once
// Sends a file the person at the computer picks to the phone that asked for
// it: a chooser opens (one at a time in the whole process), and the chosen
// file streams over the same file link in chunks, one in flight at a time.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/executor.hpp"
#include "protocol/payloads/file.hpp"
#include "protocol/transport/frame_link.hpp"
#include "security/secure_session.hpp"

namespace files {

inline constexpr std::size_t sendChunkSize = 262'144;

// The window's file chooser, titled "Send to phone": files only, one at a
// time. Used on the host thread only.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen file, or none when the person cancelled.
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> choose() = 0;
  // Ends an open chooser as if the person had cancelled it.
  virtual void cancel() = 0;
};

// Without a window nobody can choose: every request ends as cancelled.
class HeadlessFileChooser final : public FileChooser {
 public:
  boost::asio::awaitable<std::optional<std::filesystem::path>> choose() override { co_return std::nullopt; }
  void cancel() override {}
};

using MakeFileChooser = std::function<std::unique_ptr<FileChooser>()>;

// The process's one chooser at a time; host thread only.
struct ChooserGate {
  platform::Executor host;
  // Where files are read and sealed.
  platform::Executor io;
  MakeFileChooser makeChooser;
  bool chooserOpen = false;
};

class FileProvider {
 public:
  FileProvider(std::shared_ptr<protocol::FrameLink> link, security::SecureSession session,
               std::size_t chunkSize = sendChunkSize);

  // On the host thread; returns when the request has ended.
  boost::asio::awaitable<void> serve(protocol::FileRequestPayload request, protocol::TransportEventStream events,
                                     ChooserGate& gate);
  boost::asio::awaitable<void> sendFile(std::filesystem::path path, protocol::Uuid transferID);
  // Seals and sends; false when either failed.
  boost::asio::awaitable<bool> send(protocol::ProtocolMessage message);

 private:
  std::shared_ptr<protocol::FrameLink> link_;
  security::SecureSession session_;
  std::size_t chunkSize_;
};

}  // namespace files
