#pragma once
// Why a pairing attempt failed, as the Mac's pairing screen shows it.
#include <optional>

#include "protocol/bytes.hpp"
#include "security/mac_handshake.hpp"

namespace pairing {

enum class PairingFailure {
  connectionLost,
  identityRejected,
  couldNotSave,
  accountMismatch,
  phoneSignedOut,
  phoneNeedsUpdate,
  macNeedsUpdate,
  accountUnverified,
  notFinished,
};

// A phone's account claim from its authBegin, with the ephemeral key it is
// bound to.
struct ClaimEvidence {
  protocol::Bytes claim;
  protocol::Bytes ephemeralPublicKey;
  bool operator==(const ClaimEvidence&) const = default;
};

// The failure shown for a refusal of the account checks.
PairingFailure pairingFailure(security::HandshakeRejection rejection, const std::optional<ClaimEvidence>& claim);

}  // namespace pairing
