/*
 * Tracks which connection owns each held button and key, per phone. Messages feed the two maps
 * through one shared helper, where a press stores its connection and a release removes the entry.
 * When a connection ends, its presses must be read before it is forgotten, since forgetting erases
 * the entries that the query looks for.
 */
#include "input/press_origins.hpp"

namespace input {

namespace {

// Phones without a held entry are removed rather than left with an empty inner map, which keeps
// the defaulted equality of the class meaningful: press then release restores the earlier state.
template <typename Key>
void notePress(std::map<protocol::Uuid, std::map<Key, protocol::Uuid>>& origins, const protocol::Uuid& phone,
               Key key, bool isDown, const protocol::Uuid& connection) {
  if (isDown) {
    // A repeated press overwrites the owner, so if connection A and then B press the same button,
    // only B is reported as holding it.
    origins[phone][key] = connection;
    return;
  }
  // A release counts whichever connection sends it; the stored owner is not compared. A release
  // without a recorded press changes nothing.
  auto it = origins.find(phone);
  if (it == origins.end()) return;
  it->second.erase(key);
  if (it->second.empty()) origins.erase(it);
}

template <typename Key>
void forgetConnection(std::map<protocol::Uuid, std::map<Key, protocol::Uuid>>& origins,
                      const protocol::Uuid& connection) {
  // Erasing from a map invalidates the iterator to the erased phone, so the loop continues from
  // the one that erase returns.
  for (auto phone = origins.begin(); phone != origins.end();) {
    std::erase_if(phone->second, [&](const auto& entry) { return entry.second == connection; });
    phone = phone->second.empty() ? origins.erase(phone) : std::next(phone);
  }
}

}  // namespace

void PressOrigins::note(const protocol::ProtocolMessage& message, const protocol::Uuid& phone,
                        const protocol::Uuid& connection) {
  using protocol::MessageKind;
  switch (message.kind) {
    case MessageKind::specialKey:
      if (const auto* p = message.payloadAs<protocol::SpecialKeyPayload>())
        notePress(keys, phone, p->key, p->isDown, connection);
      break;
    case MessageKind::mouseButton:
      if (const auto* p = message.payloadAs<protocol::MouseButtonPayload>())
        notePress(buttons, phone, p->button, p->isDown, connection);
      break;
    // Shares the map with the positioned variant, so a button pressed through one kind of message
    // can be released through the other.
    case MessageKind::mouseButtonCurrent:
      if (const auto* p = message.payloadAs<protocol::MouseButtonCurrentPayload>())
        notePress(buttons, phone, p->button, p->isDown, connection);
      break;
    default:
      break;
  }
}

// Leaves the records untouched; a phone or connection with nothing held gives empty sets.
PressOrigins::Pressed PressOrigins::pressed(const protocol::Uuid& phone, const protocol::Uuid& connection) const {
  Pressed result;
  if (auto it = buttons.find(phone); it != buttons.end())
    for (const auto& [button, origin] : it->second)
      if (origin == connection) result.buttons.insert(button);
  if (auto it = keys.find(phone); it != keys.end())
    for (const auto& [key, origin] : it->second)
      if (origin == connection) result.keys.insert(key);
  return result;
}

void PressOrigins::forget(const protocol::Uuid& connection) {
  forgetConnection(buttons, connection);
  forgetConnection(keys, connection);
}

}  // namespace input
