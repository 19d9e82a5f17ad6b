#pragma once
// The phone's side of a file link, on an authenticated TestPhone whose hello
// declared the file purpose: sending a file in chunks and hearing the
// computer's answer, or asking for a file and collecting what comes back.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "protocol/payloads/file.hpp"
#include "support/phone/test_phone.hpp"

namespace phone {

struct Upload {
  protocol::Uuid transferID = protocol::Uuid::random();
  std::string name;
  Bytes content;
  std::size_t chunkSize = 262'144;
  bool wantProgress = false;
  bool sendDigest = true;
};

struct UploadAnswer {
  std::vector<std::uint64_t> progress;
  std::optional<protocol::FileReceivedPayload> received;
  std::optional<protocol::FileRejectedPayload> rejected;
};

// Offer, chunks and completion, then the answer (none within the timeout
// leaves both empty).
UploadAnswer sendFile(TestPhone& phone, const Upload& upload, std::chrono::milliseconds timeout = 10s);
// Offer and the first `bytes` of the content only.
bool sendFilePart(TestPhone& phone, const Upload& upload, std::size_t bytes);

struct Download {
  std::optional<protocol::FileRequestEndedPayload> ended;
  std::optional<protocol::FileOfferPayload> offer;
  std::vector<protocol::FileChunkPayload> chunks;
  std::optional<protocol::FileCompletePayload> complete;
  Bytes content() const;
};

// Sends fileRequest and reads until the request ends, the completion comes
// or nothing arrives for `timeout`.
Download requestFile(TestPhone& phone, const protocol::Uuid& requestID, std::chrono::milliseconds timeout = 10s);

}  // namespace phone
