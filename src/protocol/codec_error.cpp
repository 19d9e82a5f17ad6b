/*
 * Turns message categories and decoding errors into short texts. The variant overload hands the
 * held error to a local visitor, which reuses the simpler overloads for read errors and category
 * names and adds the raw numbers where the error carries them.
 */
#include "protocol/codec_error.hpp"

namespace protocol {

const char* describe(MessageCategory category) {
  switch (category) {
    case MessageCategory::authentication: return "authentication";
    case MessageCategory::session: return "session";
    case MessageCategory::video: return "video";
    case MessageCategory::input: return "input";
    case MessageCategory::keyboard: return "keyboard";
    case MessageCategory::clipboard: return "clipboard";
    case MessageCategory::file: return "file";
    case MessageCategory::system: return "system";
    case MessageCategory::heartbeat: return "heartbeat";
    case MessageCategory::quality: return "quality";
    case MessageCategory::agent: return "agent";
    case MessageCategory::anywhere: return "anywhere";
    case MessageCategory::profile: return "profile";
    case MessageCategory::presence: return "presence";
    case MessageCategory::lockScreen: return "lockScreen";
  }
  return "unknown";
}

std::string describe(const CodecError& error) {
  struct Visitor {
    // Relies on the ReadError overload being the exact match. Without it the argument would
    // convert to CodecError and the call would come back here without end.
    std::string operator()(ReadError e) const { return protocol::describe(e); }
    std::string operator()(const DecodeError& e) const {
      switch (e.kind) {
        case DecodeError::Kind::unknownCategory: return "unknownCategory(" + std::to_string(e.rawCategory) + ")";
        case DecodeError::Kind::unknownType:
          // The explicit std::string starts the concatenation, since two C strings cannot be
          // joined with +.
          return std::string("unknownType(") + protocol::describe(e.category) + ", " + std::to_string(e.rawType) + ")";
        case DecodeError::Kind::invalidPayload: return "invalidPayload";
      }
      return "decodeError";
    }
    std::string operator()(const AgentMessagePayloadError& e) const {
      return "tooLarge(" + std::to_string(e.byteCount) + ")";
    }
    std::string operator()(const PeerProfilePayloadError&) const { return "tooLarge"; }
  };
  // std::visit needs an operator for each alternative, so a new error type in CodecError needs one
  // in Visitor too.
  return std::visit(Visitor{}, error);
}

}  // namespace protocol
