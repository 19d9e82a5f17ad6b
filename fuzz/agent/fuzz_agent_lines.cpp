// Lines from the agent's control connection and phone messages bound for
// the agent: the dispatch readers and the relay's checks must refuse
// anything without crashing.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "agent/agent_credential_channel.hpp"
#include "agent/agent_relay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto object = nlohmann::json::parse(text, nullptr, false);
  if (object.is_object()) {
    (void)agent::AgentPermissionReport::parse(object);
    agent::BrennixAIStatus status;
    status.tokensInFlight = static_cast<int>(size % 2);
    (void)status.apply(object, {}, {});
    status.noteCredentialAccepted();
  }
  boost::asio::io_context io;
  int delivered = 0;
  auto relay = agent::AgentRelay::make(
      io.get_executor(), "svl:fuzz", "/nonexistent/agent.sock", nullptr,
      [&delivered](protocol::Bytes) -> boost::asio::awaitable<void> {
        ++delivered;
        co_return;
      });
  relay->forward(protocol::ByteView(data, size));
  relay->close();
  io.run();
  return delivered == 1 ? 0 : 0;
}
