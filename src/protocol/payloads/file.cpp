/*
 * Encodes and decodes the payloads of a file transfer, from offer and chunks to completion,
 * receipt, rejection and progress. The fields are written in a fixed order. Optional fields come
 * last and have no presence flag: a decoder recognises them by how many bytes remain, so the
 * reader must end where the payload ends. Nothing here compares offsets, sizes or digests with
 * each other.
 */
#include "protocol/payloads/file.hpp"

#include "protocol/payloads/codec_support.hpp"

namespace protocol {
namespace {

// The digest is written raw, without a length, so it must stay the last field of its payload.
void appendOptionalDigest(Bytes& out, const std::optional<Bytes>& digest) {
  // A digest of any other length is left out rather than misframing what follows.
  if (digest && digest->size() == sha256DigestBytes) appendRaw(out, *digest);
}

std::optional<Bytes> readOptionalDigest(ByteReader& reader) {
  // Too few remaining bytes count as "no digest", not as an error, and they stay unread. Extra
  // bytes after a digest stay unread too.
  if (reader.remaining() < sha256DigestBytes) return std::nullopt;
  // The check above has shown that enough bytes remain, so the result is dereferenced without an
  // error path.
  return *reader.readBytes(sha256DigestBytes);
}

}  // namespace

void FileOfferPayload::encode(Bytes& out) const {
  appendUUID(out, transferID);
  appendLengthPrefixedString(out, filename);
  appendUInt64(out, fileSize);
  // Zero options are not written at all, so such an offer ends after fileSize. A new field could
  // not simply follow this one, because its first byte would be read as options whenever options
  // is zero.
  if (options != 0) appendUInt8(out, options);
}

CodecResult<FileOfferPayload> FileOfferPayload::decode(ByteReader& reader) {
  FileOfferPayload payload;
  HOST_TRY(payload.transferID, reader.readUUID());
  HOST_TRY(payload.filename, reader.readString());
  HOST_TRY(payload.fileSize, reader.readUInt64());
  // If nothing remains, options keeps its default from the struct.
  if (reader.remaining() >= 1) payload.options = *reader.readUInt8();
  return payload;
}

void FileChunkPayload::encode(Bytes& out) const {
  appendUUID(out, transferID);
  appendUInt64(out, offset);
  appendLengthPrefixedData(out, data);
}

// Reads the chunk's bytes as a view instead of copying them. The length is read separately,
// matching the prefix that appendLengthPrefixedData writes in encode.
CodecResult<FileChunkView> FileChunkView::decode(ByteReader& reader) {
  FileChunkView view;
  HOST_TRY(view.transferID, reader.readUUID());
  HOST_TRY(view.offset, reader.readUInt64());
  HOST_TRY(auto count, reader.readUInt32());
  HOST_TRY(view.data, reader.readByteView(count));
  return view;
}

CodecResult<FileChunkPayload> FileChunkPayload::decode(ByteReader& reader) {
  HOST_TRY(auto view, FileChunkView::decode(reader));
  // Copies the viewed bytes into an owning buffer, so the payload does not depend on the view.
  // Sharing the view's decode keeps a single definition of the chunk layout.
  return FileChunkPayload{view.transferID, view.offset, Bytes(view.data.begin(), view.data.end())};
}

void FileCompletePayload::encode(Bytes& out) const {
  appendUUID(out, transferID);
  appendOptionalDigest(out, sha256);
}

CodecResult<FileCompletePayload> FileCompletePayload::decode(ByteReader& reader) {
  FileCompletePayload payload;
  HOST_TRY(payload.transferID, reader.readUUID());
  payload.sha256 = readOptionalDigest(reader);
  return payload;
}

void FileRequestPayload::encode(Bytes& out) const { appendUUID(out, requestID); }

CodecResult<FileRequestPayload> FileRequestPayload::decode(ByteReader& reader) {
  FileRequestPayload payload;
  HOST_TRY(payload.requestID, reader.readUUID());
  return payload;
}

std::optional<FileRequestEndedPayload::Reason> fileRequestEndedReasonFromWireByte(std::uint8_t byte) {
  // Valid reasons are 1 to 4; zero is not one of them.
  if (byte < 1 || byte > 4) return std::nullopt;
  return static_cast<FileRequestEndedPayload::Reason>(byte);
}

void FileRequestEndedPayload::encode(Bytes& out) const {
  appendUUID(out, requestID);
  appendUInt8(out, wireByte(reason));
}

CodecResult<FileRequestEndedPayload> FileRequestEndedPayload::decode(ByteReader& reader) {
  FileRequestEndedPayload payload;
  HOST_TRY(payload.requestID, reader.readUUID());
  HOST_TRY(auto byte, reader.readUInt8());
  // An unknown reason reads as failed, so the end of a request is still reported when the peer
  // uses a newer code. A missing byte remains an error.
  payload.reason = fileRequestEndedReasonFromWireByte(byte).value_or(Reason::failed);
  return payload;
}

void FileReceivedPayload::encode(Bytes& out) const {
  appendUUID(out, transferID);
  appendUInt64(out, bytesWritten);
  appendLengthPrefixedString(out, savedName);
  appendOptionalDigest(out, sha256);
}

CodecResult<FileReceivedPayload> FileReceivedPayload::decode(ByteReader& reader) {
  FileReceivedPayload payload;
  HOST_TRY(payload.transferID, reader.readUUID());
  HOST_TRY(payload.bytesWritten, reader.readUInt64());
  HOST_TRY(payload.savedName, reader.readString());
  // The digest can only be looked for after savedName, since whatever remains at this point is
  // taken to be the digest.
  payload.sha256 = readOptionalDigest(reader);
  return payload;
}

std::string_view fileRejectedMessage(FileRejectedPayload::Reason reason) {
  using R = FileRejectedPayload::Reason;
  switch (reason) {
    case R::tooLarge: return "The file is larger than this Mac accepts.";
    case R::noSpace: return "This Mac doesn\u2019t have enough free space for the file.";
    case R::writeFailed: return "This Mac couldn\u2019t save the file.";
    case R::badOffset: return "Part of the file arrived out of order.";
    case R::sizeMismatch: return "The file\u2019s size didn\u2019t match what was offered.";
    case R::timedOut: return "The file stopped arriving.";
    case R::notAllowed: return "This Mac couldn\u2019t save the file in Downloads.";
    case R::contentMismatch: return "The file\u2019s contents didn\u2019t match what was sent.";
  }
  // A value outside the enumerators gets the same wording as writeFailed.
  return "This Mac couldn\u2019t save the file.";
}

void FileRejectedPayload::encode(Bytes& out) const {
  appendUUID(out, transferID);
  // The code goes out as a raw byte and is read back without a range check, so an unknown code
  // survives decoding and whoever interprets it must handle that.
  appendUInt8(out, reasonCode);
  appendLengthPrefixedString(out, message);
}

CodecResult<FileRejectedPayload> FileRejectedPayload::decode(ByteReader& reader) {
  FileRejectedPayload payload;
  HOST_TRY(payload.transferID, reader.readUUID());
  HOST_TRY(payload.reasonCode, reader.readUInt8());
  // With no byte or one byte left the message keeps its default and the rejection is still
  // accepted. From two bytes on a string is expected, and a truncated one fails the whole decode.
  if (reader.remaining() >= 2) {
    HOST_TRY(payload.message, reader.readString());
  }
  return payload;
}

void FileProgressPayload::encode(Bytes& out) const {
  appendUUID(out, transferID);
  appendUInt64(out, bytesWritten);
}

CodecResult<FileProgressPayload> FileProgressPayload::decode(ByteReader& reader) {
  FileProgressPayload payload;
  HOST_TRY(payload.transferID, reader.readUUID());
  HOST_TRY(payload.bytesWritten, reader.readUInt64());
  return payload;
}

}  // namespace protocol
