/*
 * Keeps the current token and account and writes them to whichever pipe is attached, so a new
 * launcher gets the present state and later changes follow as they come. With no pipe a change is
 * only stored. An absent value goes out as a line with `clear` set, and lines that carry a secret
 * are wiped once written.
 */
#include "agent/agent_private_channel.hpp"

#include "platform/log.hpp"
#include "protocol/payloads/base64url.hpp"

namespace agent {

namespace {

const platform::Logger& log() {
  static const platform::Logger logger("dev.tavrin.brennix.host", "private-channel");
  return logger;
}

void wipe(std::string& text) {
  // Covers the capacity, not just the size, because a longer earlier value can leave bytes behind
  // the present end. It has to come before `clear`, which only resets the length.
  security::crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.capacity()));
  text.clear();
}

PipeObject memoryClearLine() { return {{"clear", true}, {"type", std::string("memory.key")}}; }

void wipe(PipeObject& object) {
  for (auto& [key, value] : object)
    if (auto* text = std::get_if<std::string>(&value)) wipe(*text);
  object.clear();
}

}  // namespace

KeychainAgentMemoryMasters KeychainAgentMemoryMasters::standard() {
  return KeychainAgentMemoryMasters(security::KeychainStore(std::string(memoryMasterService),
                                                            security::KeychainStore::defaultAccessGroup(),
                                                            security::KeychainStore::systemKeychain()));
}

std::expected<security::crypto::SecretBytes, security::IdentityError> KeychainAgentMemoryMasters::master(
    const protocol::Uuid& account) const {
  return security::loadOrCreateSecret(security::KeychainIdentityItemStore(store_), "memory-" + lowercaseUUID(account));
}

bool accountMemoryEnabled(const platform::BundleSettings& settings) {
  // A Boolean decides alone, even when false; the text is read only without one, and must be
  // exactly `YES`.
  if (auto flag = settings.flag("MacTavrinAccountMemory")) return *flag;
  auto text = settings.text("MacTavrinAccountMemory");
  return text && *text == "YES";
}

AgentPrivateChannel::AgentPrivateChannel(bool accountMemory, std::shared_ptr<const AgentMemoryMasterStore> masters)
    : accountMemory_(accountMemory), masters_(std::move(masters)) {}

void AgentPrivateChannel::attach(std::shared_ptr<AgentHostPipe> pipe) {
  // Stored first, since both senders return at once without a pipe.
  pipe_ = std::move(pipe);
  sendGatewayToken();
  if (accountMemory_) sendMemoryKey();
}

// The token and the account stay, so the next `attach` can send them again.
void AgentPrivateChannel::detach() { pipe_.reset(); }

void AgentPrivateChannel::setGatewayToken(std::optional<AgentGatewayToken> token) {
  token_ = std::move(token);
  sendGatewayToken();
}

void AgentPrivateChannel::setAccount(std::optional<protocol::Uuid> account) {
  // An unchanged account writes nothing, whereas `setGatewayToken` sends each time it is called.
  if (account == account_) return;
  account_ = account;
  if (accountMemory_) sendMemoryKey();
}

PipeObject AgentPrivateChannel::credentialLine(const std::optional<AgentGatewayToken>& token) {
  if (!token) return {{"clear", true}, {"type", std::string("gateway.credential")}};
  // Built in place: a braced list would leave an unwiped copy of the token.
  PipeObject line;
  line.emplace("expires_at", PipeValue(token->expiresAt));
  line.emplace("token", PipeValue(std::string(token->token)));
  line.emplace("type", PipeValue(std::string("gateway.credential")));
  return line;
}

void AgentPrivateChannel::sendGatewayToken() {
  if (!pipe_) return;
  auto line = credentialLine(token_);
  const bool written = pipe_->write(line);
  wipe(line);
  // Clearing the credential does not count as a token sent, so the callback stays silent for it.
  if (written && token_ && onTokenSent) onTokenSent();
  if (!written) log().error("gateway token not delivered (the agent's pipe is closed or full)");
}

void AgentPrivateChannel::sendMemoryKey() {
  if (!pipe_) return;
  if (!account_) {
    (void)pipe_->write(memoryClearLine());
    return;
  }
  // A channel without a store reports an error like a failed lookup, and both end in the clear
  // line below. Otherwise the agent could keep the key of the account before.
  auto key = masters_ ? masters_->master(*account_)
                      : std::expected<security::crypto::SecretBytes, security::IdentityError>(
                            std::unexpected(security::IdentityError(security::IdentityItemError::corruptItem)));
  if (!key) {
    log().error("memory key unavailable: %{public}s", security::describe(key.error()));
    (void)pipe_->write(memoryClearLine());
    return;
  }
  PipeObject line;
  line.emplace("account", PipeValue(lowercaseUUID(*account_)));
  line.emplace("key", PipeValue(protocol::base64Encode(key->view())));
  line.emplace("type", PipeValue(std::string("memory.key")));
  const bool written = pipe_->write(line);
  wipe(line);
  // `key` wipes its bytes when it goes.
  if (!written) log().error("memory key not delivered (the agent's pipe is closed or full)");
}

}  // namespace agent
