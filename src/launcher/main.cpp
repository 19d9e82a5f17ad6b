// The agent launcher program `Brennix`.
#include "launcher/launcher_program.hpp"
#include "platform/linux/secret_service/secret_service_keychain.hpp"
#include "platform/linux/system_dbus/x11_screen_access.hpp"
#include "security/keychain/keychain_store.hpp"

namespace {

// X11 grants nothing and asks nothing: a request only looks again.
class X11PermissionProbe final : public launcher::PermissionProbe {
 public:
  bool accessibilityTrusted(bool) override { return checks_.processTrusted(); }
  bool screenCapturePreflight() override { return checks_.screenCaptureAllowed(); }
  bool screenCaptureRequest() override { return checks_.screenCaptureAllowed(); }
  bool postEventPreflight() override { return checks_.processTrusted(); }
  bool postEventRequest() override { return checks_.processTrusted(); }

 private:
  platform::system_dbus::X11PermissionChecks checks_;
};

}  // namespace

int main(int argc, char** argv) {
  // The same keychain as the host's: the desktop's keyring when it runs.
  security::KeychainStore::useSystemKeychain(platform::secret_service::chooseSystemKeychain(
      std::make_shared<security::FileKeychain>(security::FileKeychain::standardRoot())));
  X11PermissionProbe probe;
  return launcher::runLauncher(argc, argv, probe);
}
