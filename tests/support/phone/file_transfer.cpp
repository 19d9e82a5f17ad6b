/*
 * Plays the phone in both directions of a file link, using only sealed messages on an
 * authenticated TestPhone. An upload is written out in full before the first answer is read, while
 * a download is gathered message by message until a closing payload arrives. Results are the
 * received payloads as they came; comparing sizes, offsets or digests is left to the caller.
 */
#include "support/phone/file_transfer.hpp"

#include <algorithm>

#include "security/crypto.hpp"

namespace phone {

using protocol::ProtocolMessage;

namespace {

// The offer states the full content size even when `bytes` is smaller. With 600000 bytes and
// chunks of 262144, the offsets are 0, 262144 and 524288, and the last chunk holds 75712. `bytes`
// must not exceed the content, and `chunkSize` must be above zero or the loop never advances.
bool sendChunks(TestPhone& phone, const Upload& upload, std::size_t bytes) {
  const std::uint8_t options = upload.wantProgress ? protocol::FileOfferPayload::optionWantsProgress : 0;
  if (!phone.sendSealed(ProtocolMessage::fileOffer({upload.transferID, upload.name, upload.content.size(), options})))
    return false;
  for (std::size_t at = 0; at < bytes; at += upload.chunkSize) {
    const auto end = std::min(bytes, at + upload.chunkSize);
    Bytes data(upload.content.begin() + std::ptrdiff_t(at), upload.content.begin() + std::ptrdiff_t(end));
    if (!phone.sendSealed(ProtocolMessage::fileChunk({upload.transferID, at, std::move(data)}))) return false;
  }
  return true;
}

}  // namespace

// The clamp keeps the chunk iterators inside the content.
bool sendFilePart(TestPhone& phone, const Upload& upload, std::size_t bytes) {
  return sendChunks(phone, upload, std::min(bytes, upload.content.size()));
}

UploadAnswer sendFile(TestPhone& phone, const Upload& upload, std::chrono::milliseconds timeout) {
  UploadAnswer answer;
  if (!sendChunks(phone, upload, upload.content.size())) return answer;
  std::optional<Bytes> digest;
  if (upload.sendDigest) digest = security::crypto::sha256(upload.content);
  if (!phone.sendSealed(ProtocolMessage::fileComplete({upload.transferID, digest}))) return answer;
  // The timeout starts anew for each message, so a run of progress reports can make the whole wait
  // longer than `timeout`.
  while (auto message = phone.receiveSealed(timeout)) {
    if (const auto* p = message->payloadAs<protocol::FileProgressPayload>()) answer.progress.push_back(p->bytesWritten);
    if (const auto* r = message->payloadAs<protocol::FileReceivedPayload>()) {
      answer.received = *r;
      break;
    }
    if (const auto* r = message->payloadAs<protocol::FileRejectedPayload>()) {
      answer.rejected = *r;
      break;
    }
  }
  return answer;
}

// Joins the chunks in order of arrival, without consulting their offsets.
Bytes Download::content() const {
  Bytes out;
  for (const auto& chunk : chunks) out.insert(out.end(), chunk.data.begin(), chunk.data.end());
  return out;
}

Download requestFile(TestPhone& phone, const protocol::Uuid& requestID, std::chrono::milliseconds timeout) {
  Download download;
  if (!phone.sendSealed(ProtocolMessage::fileRequest({requestID}))) return download;
  while (auto message = phone.receiveSealed(timeout)) {
    if (const auto* p = message->payloadAs<protocol::FileRequestEndedPayload>()) {
      download.ended = *p;
      break;
    }
    if (const auto* p = message->payloadAs<protocol::FileOfferPayload>()) download.offer = *p;
    if (const auto* p = message->payloadAs<protocol::FileChunkPayload>()) download.chunks.push_back(*p);
    if (const auto* p = message->payloadAs<protocol::FileCompletePayload>()) {
      download.complete = *p;
      break;
    }
  }
  return download;
}

}  // namespace phone
