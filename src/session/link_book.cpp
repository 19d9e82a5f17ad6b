// A served connection's class decides which pushes it may carry.
#include "session/link_book.hpp"

namespace session {

void LinkBook::openControl(const protocol::Uuid& connection, protocol::LinkClass link) {
  linkByConnection_[connection] = link;
}

void LinkBook::endControl(const protocol::Uuid& connection) {
  anywhereSigned_.erase(connection);
  linkByConnection_.erase(connection);
}

std::optional<protocol::LinkClass> LinkBook::linkClass(const protocol::Uuid& connection) const {
  auto found = linkByConnection_.find(connection);
  if (found == linkByConnection_.end()) return std::nullopt;
  return found->second;
}

bool LinkBook::isDirect(const protocol::Uuid& connection) const {
  return linkClass(connection) != protocol::LinkClass::relay;
}

}  // namespace session
