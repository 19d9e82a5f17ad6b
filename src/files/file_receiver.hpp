#pragma once
// Receives one file a phone offers on its file link: checks the size against
// the limit and the free space, writes the bytes to a hidden staging file in
// the downloads folder while hashing them, reports progress when asked,
// checks size and digest at the end, marks the file and moves it to a free
// final name. Refusals carry a reason and a fixed text; a receive that stops
// arriving is given up.
//
// One receiver per offer. Its steps and its progress watch run on the
// executor of the coroutine that awaits run(): make that a strand.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "files/background_digest.hpp"
#include "files/background_writer.hpp"
#include "files/placement.hpp"
#include "files/receive_storage.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/payloads/file.hpp"
#include "protocol/transport/frame_link.hpp"
#include "security/secure_session.hpp"

namespace files {

using RejectReason = protocol::FileRejectedPayload::Reason;
const char* describe(RejectReason reason);

inline constexpr std::uint64_t maximumReceiveSize = std::uint64_t(1) << 40;
inline constexpr std::chrono::seconds receiveLinger{2};
inline constexpr std::uint64_t progressStep = 32'768;

// The opening and no-progress limit of a file link of this class.
platform::ContinuousClock::duration fileLinkTimeout(protocol::LinkClass linkClass);

class FileReceiver : public std::enable_shared_from_this<FileReceiver> {
 public:
  struct Outcome {
    enum class Kind { saved, rejected, ended };
    Kind kind = Kind::ended;
    std::string name;          // saved
    std::uint64_t bytes = 0;   // saved
    RejectReason reason{};     // rejected
    bool operator==(const Outcome&) const = default;
    static Outcome saved(std::string name, std::uint64_t bytes) { return {Kind::saved, std::move(name), bytes, {}}; }
    static Outcome rejected(RejectReason reason) { return {Kind::rejected, {}, 0, reason}; }
    static Outcome ended() { return {}; }
  };

  struct Opening {
    enum class Kind { offer, request, ended };
    Kind kind = Kind::ended;
    std::optional<protocol::FileOfferPayload> offer;
    std::optional<protocol::FileRequestPayload> request;
  };

  struct Settings {
    platform::ContinuousClock::duration noProgressTimeout = std::chrono::seconds(25);
    platform::ContinuousClock::duration linger = receiveLinger;
    std::uint64_t maximumFileSize = maximumReceiveSize;
  };

  // The first sealed message of the link, within `timeout` (the link is
  // closed when nothing comes). `session` has opened it afterwards.
  static boost::asio::awaitable<Opening> readOpening(protocol::TransportEventStream& events,
                                                     security::SecureSession& session,
                                                     std::shared_ptr<protocol::FrameLink> link,
                                                     platform::ContinuousClock::duration timeout,
                                                     platform::Timers& timers);

  static std::shared_ptr<FileReceiver> make(std::shared_ptr<protocol::FrameLink> link, security::SecureSession session,
                                            ReceiveStorage storage, Settings settings, platform::Timers& timers);
  FileReceiver(std::shared_ptr<protocol::FrameLink> link, security::SecureSession session, ReceiveStorage storage,
               Settings settings, platform::Timers& timers);
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  boost::asio::awaitable<Outcome> run(protocol::FileOfferPayload offer, protocol::TransportEventStream events);

  // How a failure of the file system reaches the phone.
  static RejectReason rejectionReason(const ReceiveFileError& error);

  const std::optional<Outcome>& outcome() const { return outcome_; }

 private:
  boost::asio::awaitable<bool> stage();
  boost::asio::awaitable<void> accept(const protocol::FileChunkView& chunk,
                                     std::shared_ptr<const protocol::Bytes> owner);
  boost::asio::awaitable<void> finish(const protocol::FileCompletePayload& complete);
  boost::asio::awaitable<void> reject(RejectReason reason);
  void end();
  void releaseReservation();
  void discardStaging();
  platform::TaskHandle startProgressWatch(const platform::Executor& executor);
  static boost::asio::awaitable<void> watchProgress(std::weak_ptr<FileReceiver> weak,
                                                    platform::ContinuousClock::duration tick, platform::Timers& timers);
  boost::asio::awaitable<void> drainBeforeClose(protocol::TransportEventStream& events);
  // Seals and sends; a failure is the caller's to ignore.
  boost::asio::awaitable<bool> send(protocol::ProtocolMessage message);

  std::shared_ptr<protocol::FrameLink> link_;
  security::SecureSession session_;
  ReceiveStorage storage_;
  Settings settings_;
  platform::Timers& timers_;

  protocol::FileOfferPayload offer_;
  std::optional<ReceiveFolder> folder_;
  std::optional<std::string> stagingName_;
  std::optional<protocol::Uuid> reservation_;
  std::uint64_t reported_ = 0;
  std::shared_ptr<protocol::SendReceipt> progressReceipt_;
  std::unique_ptr<ReceiveSink> sink_;
  // Writes to `sink_` while the next records are opened; it goes before
  // the sink does.
  std::unique_ptr<BackgroundWriter> writer_;
  std::uint64_t received_ = 0;
  BackgroundDigest digest_;
  platform::ContinuousClock::time_point lastProgress_;
  std::optional<Outcome> outcome_;
};

}  // namespace files
