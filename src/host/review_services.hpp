#pragma once
// The review window's registrar inputs inside the host: this computer's
// Anywhere registration and key as the Keychain holds them, the backend's
// control plane and the account's access token, read afresh each time a
// registrar is made. Host thread only.
#include <memory>

#include "review/review_window_service.hpp"

namespace platform {
class BundleSettings;
class HttpsClient;
}
namespace account {
class MacAccountEnvironment;
}

namespace host {

// Reads the stored registration directly, so that it serves before the
// Anywhere coordinator keeps it; a registration marked for release at the
// backend does not serve. `environment` is looked up at each use (none:
// no access token).
review::ReviewWindowService::RegistrarSource storedRegistrationSource(
    const platform::BundleSettings& bundle, std::shared_ptr<platform::HttpsClient> https,
    std::function<account::MacAccountEnvironment*()> environment);

}  // namespace host
