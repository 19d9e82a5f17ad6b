#pragma once
// The agent's folder and its Unix socket, as the host reaches them.
//
// The agent serves the socket; the host is always the client. Only a server
// running as this user counts as the agent: anything else that managed to
// bind the path is refused before a byte is exchanged.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace agent {

// $HOME/Library/Application Support/Brennix: the runtime's contract fixes
// this spelling. The home folder is $HOME, else the password database's.
std::filesystem::path agentFolder(const platform::EnvironmentLookup& environment = platform::processEnvironment);
std::filesystem::path agentSocketPath(const platform::EnvironmentLookup& environment = platform::processEnvironment);

// Longest socket path, in bytes with its terminating zero.
inline constexpr std::size_t maxSocketPathBytes = 103;

enum class AgentSocketError {
  pathTooLong,    // over the 103-byte rule
  unavailable,    // no socket, refused, or busy
  foreignPeer,    // served by another user
  failed,         // any other failure
};

// A connected, non-blocking, close-on-exec stream socket to the agent whose
// peer runs as this user. Never waits: a server whose backlog is full counts
// as unavailable.
std::expected<int, AgentSocketError> connectToAgent(std::string_view path);

// Whether the agent socket accepts a connection now: one connect, closed at
// once, no byte exchanged.
bool agentSocketAcceptsConnections(std::string_view path);

// Writes all of `bytes` to a non-blocking socket without SIGPIPE, waiting at
// most `limit` for the peer to read; false on an error or when the time is
// up (the socket is then of no further use).
bool sendWithin(int fd, std::string_view bytes, std::chrono::milliseconds limit);

}  // namespace agent
