#pragma once
// Who is signed in, as the window shows it: the identity with its avatar,
// the sidebar's profile card, the Settings page's sections and the Account
// page's rows. Plain values from what the window reads of the account
// environment and the billing model; QML only lays them out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_model.hpp"
#include "files/avatar_image.hpp"
#include "protocol/bytes.hpp"

namespace presentation {

// The identity the window shows: a display name and an optional photo.
struct MacAccount {
  std::string name;
  std::optional<protocol::Bytes> photo;
  bool operator==(const MacAccount&) const = default;
};

// The first grapheme of each of the first two blank-separated words, upper-cased.
std::string avatarInitials(std::string_view name);
// The Account page's one initial: the first grapheme of the name without
// its surrounding blanks, upper-cased; empty when nothing is left.
std::string accountPageInitial(std::string_view name);
// Spaces (every Unicode space separator) and tabs off both ends; line
// breaks stay.
std::string trimSpacesAndTabs(std::string_view text);

// The photo's pixels when the bytes are one PNG or JPEG image whose header
// names a bounded size (read before anything is decoded) and that decodes;
// none otherwise, and the avatar shows the initials.
std::optional<files::RgbImage> decodeAvatarPhoto(const std::optional<protocol::Bytes>& photo);

// What the window reads of the account environment.
struct AccountEnvironmentView {
  bool configured = false;  // the build carries a backend configuration
  std::optional<account::Account> account;  // the store's signed-in account
  std::optional<protocol::Bytes> avatar;  // the downloaded picture of that account
  bool operator==(const AccountEnvironmentView&) const = default;
};
bool isSignedIn(const AccountEnvironmentView& environment);

struct SidebarIdentity {
  std::optional<std::string> name;
  std::optional<protocol::Bytes> avatar;
  bool operator==(const SidebarIdentity&) const = default;
};
// The profile's name, else the e-mail, with the downloaded picture, while
// signed in; the fallback otherwise, or when the account has neither.
SidebarIdentity sidebarIdentity(const AccountEnvironmentView& environment, const SidebarIdentity& fallback);
// The Settings page's account: the sidebar identity while signed in.
std::optional<MacAccount> settingsProfile(const AccountEnvironmentView& environment);

// What the sidebar's plan line reads of the billing model.
struct BillingView {
  bool loaded = false;  // a status has loaded
  std::optional<std::string> mode;
  std::optional<std::string> plan;
  std::optional<std::string> planName;
  bool paid = false;
  bool operator==(const BillingView&) const = default;
};

struct PlanLine {
  std::string name;
  std::optional<std::string> planID;
  bool paid = false;
  bool operator==(const PlanLine&) const = default;
};

struct ProfileCardView {
  bool shown = false;
  MacAccount account;
  std::optional<PlanLine> plan;
  bool canOpen = false;  // a click opens Settings
  bool hasMore = false;  // the "More" button opens the account menu
  double nameTrailingInset = 0;
  bool operator==(const ProfileCardView&) const = default;
};
ProfileCardView profileCard(const AccountEnvironmentView& environment, const std::optional<BillingView>& billing,
                            const std::optional<MacAccount>& fallback);

// The Settings page.
enum class AnywhereRow { unavailable, shown, waitingForPhone };
struct SettingsFacts {
  std::optional<MacAccount> profile;
  std::optional<std::string> email;
  AnywhereRow anywhere = AnywhereRow::unavailable;
  bool updatesConfigured = false;
  std::optional<std::string> phoneAppURL;
  bool showingAccount = false;
  bool operator==(const SettingsFacts&) const = default;
};
struct SettingsView {
  bool accountPage = false;  // the Account page stands in for the Settings content
  bool accountSection = false;
  bool generalSection = false;
  bool waitingLine = false;
  bool updateSection = false;
  bool phoneAppSection = false;
  bool operator==(const SettingsView&) const = default;
};
SettingsView settingsView(const SettingsFacts& facts);
inline constexpr std::string_view anywhereWaitingText = "Open Tavrin on your phone near this Mac to finish.";

// The Account page.
struct AccountPageRow {
  enum class Kind { name, email, signInMethod };
  Kind kind = Kind::name;
  std::string title;
  std::string value;
  std::optional<account::AuthProvider> provider;  // signInMethod
  bool dividerBefore = false;
  bool operator==(const AccountPageRow&) const = default;
};
struct AccountPageView {
  bool profileBlock = false;
  std::string displayName;
  std::string initial;
  std::optional<protocol::Bytes> avatar;
  bool detailsCard = false;
  std::vector<AccountPageRow> rows;
  bool operator==(const AccountPageView&) const = default;
};
AccountPageView accountPage(const AccountEnvironmentView& environment);
std::string_view providerWord(account::AuthProvider provider);

// The account-deletion page from the build's setting: only a secure web
// address whose path is "/delete-account"; none otherwise, and the button
// then does nothing.
std::optional<std::string> deleteAccountURL(const std::optional<std::string>& setting);
inline constexpr std::string_view deleteAccountSetting = "MacTavrinDeleteAccountURL";

}  // namespace presentation
