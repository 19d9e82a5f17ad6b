#pragma once
#include <string>

namespace protocol {

// What the session needs of a relayed link beyond its FrameLink.
class RelayedLink {
 public:
  virtual ~RelayedLink() = default;
  // The channel name the relayed link was opened for.
  virtual std::string declaredChannel() const = 0;
  // Ends the pre-authentication frame-size limit (under the link's lock).
  virtual void liftPreAuthLimit() = 0;
};

}  // namespace protocol
