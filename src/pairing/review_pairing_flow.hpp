#pragma once
// The store-review path of the authenticator: a phone signed in to the Mac's
// account proves the open review window's time code over the relay.
// Implemented as HostAuthenticator::reviewPair.
#include "pairing/host_authenticator.hpp"
