#pragma once
// What a connected TCP socket's peer has sent, as the kernel counts it.

namespace protocol {

// Whether the peer of `descriptor` has sent any bytes: waiting to be read,
// or read already. False for a closed descriptor (-1).
bool peerHasSent(int descriptor);

}  // namespace protocol
