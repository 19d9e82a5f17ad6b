#pragma once
// The store-review pairing window, as the authenticator asks it. Every
// operation runs on the host thread.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace pairing {

class ReviewPairingAuthority {
 public:
  struct AcceptableCodes {
    enum class Kind { noWindow, coolingDown, codes };
    Kind kind = Kind::noWindow;
    std::vector<std::string> codes;  // current step first
    bool operator==(const AcceptableCodes&) const = default;
  };

  virtual ~ReviewPairingAuthority() = default;

  virtual boost::asio::awaitable<bool> admits(std::optional<protocol::Bytes> accountTag) = 0;
  virtual boost::asio::awaitable<AcceptableCodes> acceptableCodes(protocol::Bytes accountTag) = 0;
  // Whether this wrong code started a cool-down.
  virtual boost::asio::awaitable<bool> recordWrongCode() = 0;
  // The review phones removed (and forgotten) to make room.
  virtual boost::asio::awaitable<std::vector<protocol::Uuid>> recordPairing(protocol::Uuid device) = 0;
};

}  // namespace pairing
