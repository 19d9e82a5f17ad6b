// The pictures of the update views, the signed-out screens and the Review
// Pairing window, each from the fixture with its own updater, sign-in flow
// or review pairing state.
#include "ui/gallery/gallery_renderer.hpp"

namespace gallery {
namespace {

// The update views, each from a fixed updater state.
void addUpdates(std::vector<Picture>& out) {
  {
    using State = updates::MacUpdateState;
    const auto offer = updaterOffering;
    // Takes the state by value, so `change` edits a private copy and each picture starts from a
    // fresh offer; nothing set for one card carries over to the next.
    auto with = [](State s, auto change) {
      change(s);
      return s;
    };
    // The first card is the plain offer and the others change its phase alone. The download stands
    // at 12.3 of 45.6 million, about 27 percent.
    const std::pair<const char*, State> cards[] = {
        {"update-card-available", offer(false)},
        {"update-card-downloading", with(offer(false), [](State& s) { s.phase = State::Phase::downloading(12'300'000, 45'600'000); })},
        {"update-card-installing", with(offer(false), [](State& s) { s.phase = State::Phase::of(State::Phase::Kind::installing); })},
        {"update-card-waiting", with(offer(false), [](State& s) { s.phase = State::Phase::of(State::Phase::Kind::waitingForTask); })},
        {"update-card-failed", with(offer(false), [](State& s) { s.phase = State::Phase::failed(State::Failure::verify); })},
    };
    // The card sits 16 in from the left and is 220 wide, so the 252-wide picture leaves 16 on the
    // right as well: 16 + 220 + 16.
    const QByteArray cardQml = "Rectangle { color: Theme.color.macWindowBackground\n"
                               "  MacSidebarUpdates { x: 16; y: 16; width: 220; views: updates } }";
    // The same sum for the group: 24 + 560 + 24 = 608, the width passed with it below. A change to
    // one number needs the other.
    const QByteArray groupQml = "Rectangle { color: Theme.color.macWindowBackground\n"
                                "  MacSoftwareUpdateGroup { x: 24; y: 24; width: 560; content: updates.group; presenter: fixture.info } }";
    // Queues one picture. `state` arrives by reference but is captured by copy, because the change
    // runs later, when these locals are gone.
    auto shot = [&](const char* name, const State& state, int w, int h, const QByteArray& qml) {
      // The phase is optional, so it is tested before its kind is read. The relaunch flag is
      // derived from the waiting phase here, so a caller sets the phase and the two agree.
      const bool relaunch = state.phase && state.phase->kind == State::Phase::Kind::waitingForTask;
      out.push_back({name, w, h, qml, [state, relaunch](Fixture& f) {
                       f.update = state;
                       f.relaunchAsked = relaunch;
                     }});
    };
    for (const auto& [name, state] : cards) shot(name, state, 252, 150, cardQml);
    shot("update-settings-group-web", offer(true), 608, 280, groupQml);
    shot("update-settings-group-update-now", offer(false), 608, 220, groupQml);
    // The offer comes with an available update, which is cleared first; otherwise the state would
    // hold both an offer and a running check.
    shot("update-settings-group-checking", with(offer(false), [](State& s) { s.available.reset(); s.checking = true; }), 608, 220, groupQml);
    shot("update-settings-group-up-to-date", with(offer(false), [](State& s) { s.available.reset(); s.lastResult = State::LastResult::upToDate; }), 608, 220, groupQml);
    // The sheet is built from the offer's own update. `available` is dereferenced unchecked, so it
    // must still be set at this point, unlike in the two pictures above.
    shot("update-sheet-available", with(offer(false), [](State& s) { s.sheet = State::Sheet::available(*s.available); }), 640, 360,
         "Rectangle { color: Theme.color.macWindowBackground\n  MacUpdateAvailableSheet { x: 40; y: 40; info: updates.sheet } }");
    shot("update-sheet-downloading", with(offer(false), [](State& s) { s.sheet = State::Sheet::downloading(*s.available, 12'300'000, 45'600'000); }), 540, 220,
         "Rectangle { color: Theme.color.macWindowBackground\n  MacUpdateDownloadingSheet { x: 40; y: 40; info: updates.sheet } }");
    // The same state as update-card-waiting, with another QML item over it; `shot` turns its phase
    // into relaunchAsked for both.
    shot("update-relaunch-dialog", with(offer(false), [](State& s) { s.phase = State::Phase::of(State::Phase::Kind::waitingForTask); }), 500, 240,
         "Rectangle { color: Theme.color.macWindowBackground\n  MacRelaunchDialog { x: 40; y: 40; info: updates.relaunch } }");
  }
}

// The signed-out screens: every step, each error state, the
// set-new-password screen. Fixture text only; nothing typed by anyone.
void addSignIn(std::vector<Picture>& out) {
  {
    using account::AuthFlow;
    using account::PasswordSignInFlow;
    using account::SetNewPasswordFlow;
    const auto now = fixtureNow;
    // Shots that name no `screen` get the sign-in screen; the set-new-password ones pass theirs as
    // the third value.
    struct SignInShot {
      std::string name;
      presentation::SignInFacts facts;
      const char* screen = "MacSignInScreen";
    };
    std::vector<SignInShot> shots;
    // Both address fields are filled whichever screen is asked for, so a picture of the time
    // before any mail went out has to clear sentTo itself, as sign-in-email does.
    auto at = [](AuthFlow::Screen screen) {
      presentation::SignInFacts f;
      f.flow.screen = screen;
      f.flow.sentTo = "owner@example.com";
      f.flow.emailInput = "owner@example.com";
      return f;
    };
    auto welcome = at(AuthFlow::Screen::welcome);
    shots.push_back({"sign-in-methods", welcome});
    auto apple = welcome;
    apple.offersApple = true;
    shots.push_back({"sign-in-methods-apple", apple});
    // Copied from `apple`, not `welcome`, so that Apple is still offered while Google is signing
    // in.
    auto inFlight = apple;
    inFlight.flow.providerInFlight = account::AuthProvider::google;
    shots.push_back({"sign-in-methods-google-signing-in", inFlight});
    // Apple's web sign-in waiting on the browser, with the Cancel that ends it.
    auto appleWaiting = apple;
    appleWaiting.flow.providerInFlight = account::AuthProvider::apple;
    shots.push_back({"sign-in-methods-apple-waiting-on-browser", appleWaiting});
    auto offline = welcome;
    // The notice and the online flag are separate fields, set together here so that the message
    // and the state behind it agree.
    offline.flow.notice = AuthFlow::Notice::offline();
    offline.flow.isOnline = false;
    shots.push_back({"sign-in-notice-offline", offline});
    // Two pictures for each provider in the list, named by its raw value. A provider added to the
    // list brings its pictures along, and a changed raw value renames the files.
    for (auto provider : account::allAuthProviders) {
      auto failed = welcome;
      failed.flow.notice = AuthFlow::Notice::failed(provider);
      shots.push_back({"sign-in-notice-failed-" + std::string(account::rawValue(provider)), failed});
      auto unavailable = welcome;
      unavailable.flow.notice = AuthFlow::Notice::unavailable(provider);
      shots.push_back({"sign-in-notice-unavailable-" + std::string(account::rawValue(provider)), unavailable});
    }
    auto email = at(AuthFlow::Screen::email);
    email.flow.sentTo.reset();
    shots.push_back({"sign-in-email", email});
    auto sending = email;
    sending.flow.isSendingEmail = true;
    shots.push_back({"sign-in-email-sending", sending});
    // Shared by the email and code screens: the email loop draws two of the three, the code loop
    // all of them.
    const std::pair<AuthFlow::InlineError, const char*> errors[] = {
        {AuthFlow::InlineError::wrongCode, "wrong-code"},
        {AuthFlow::InlineError::offline, "offline"},
        {AuthFlow::InlineError::failed, "failed"}};
    for (const auto& [error, name] : errors) {
      // No code has been entered yet on the email screen, so a wrong one cannot arise there.
      if (error != AuthFlow::InlineError::wrongCode) {
        auto e = email;
        e.flow.emailError = error;
        shots.push_back({std::string("sign-in-email-") + name, e});
      }
    }
    auto code = at(AuthFlow::Screen::code);
    // Three digits typed, and 60 seconds to go before another code can be sent; `resending` below
    // inherits both.
    code.flow.resendAvailableAt = now + std::chrono::seconds(60);
    code.flow.code = "482";
    shots.push_back({"sign-in-code", code});
    // These errors are drawn with all six digits filled in, and the resend time moves from 60
    // seconds ahead to now, which leaves no wait.
    for (const auto& [error, name] : errors) {
      auto e = code;
      e.flow.code = "482913";
      e.flow.codeError = error;
      e.flow.resendAvailableAt = now;
      shots.push_back({std::string("sign-in-code-") + name, e});
    }
    auto resending = code;
    resending.flow.isResending = true;
    shots.push_back({"sign-in-code-resending", resending});
    auto expired = at(AuthFlow::Screen::codeExpired);
    shots.push_back({"sign-in-code-expired", expired});
    auto expiredError = expired;
    expiredError.flow.codeError = AuthFlow::InlineError::offline;
    shots.push_back({"sign-in-code-expired-offline", expiredError});
    shots.push_back({"sign-in-completing-link", at(AuthFlow::Screen::completingLink)});

    // The password screen is held twice, in flow.passwordScreen and in password->screen. Sign-in
    // leaves the second at its default; the reset screens below set both, and the two have to name
    // the same screen.
    auto password = at(AuthFlow::Screen::password);
    password.flow.passwordScreen = PasswordSignInFlow::Screen::signIn;
    password.password = PasswordSignInFlow::State{};
    password.password->email = "owner@example.com";
    shots.push_back({"sign-in-password", password});
    const std::pair<PasswordSignInFlow::InlineError, const char*> passwordErrors[] = {
        {PasswordSignInFlow::InlineError::incorrect, "incorrect"},
        {PasswordSignInFlow::InlineError::notConfirmed, "not-confirmed"},
        {PasswordSignInFlow::InlineError::rateLimited, "rate-limited"},
        {PasswordSignInFlow::InlineError::offline, "offline"},
        {PasswordSignInFlow::InlineError::failed, "failed"}};
    for (const auto& [error, name] : passwordErrors) {
      auto e = password;
      e.password->password = "xxxxxxxxxx";  // drawn masked
      e.password->error = error;
      shots.push_back({std::string("sign-in-password-") + name, e});
    }
    auto signingIn = password;
    signingIn.password->password = "xxxxxxxxxx";
    // A running sign-in is recorded in the password state and again in the facts, so both flags go
    // up together.
    signingIn.password->isSigningIn = true;
    signingIn.passwordOperation = true;
    shots.push_back({"sign-in-password-signing-in", signingIn});
    auto reset = password;
    reset.flow.passwordScreen = PasswordSignInFlow::Screen::resetPassword;
    reset.password->screen = PasswordSignInFlow::Screen::resetPassword;
    shots.push_back({"sign-in-password-reset", reset});
    for (const auto& [error, name] : passwordErrors) {
      // These two concern a password that was tried, which a reset request does not have. Three of
      // the five errors remain.
      if (error == PasswordSignInFlow::InlineError::incorrect || error == PasswordSignInFlow::InlineError::notConfirmed)
        continue;
      auto e = reset;
      e.password->resetError = error;
      shots.push_back({std::string("sign-in-password-reset-") + name, e});
    }
    // Copied from `reset`, so both screen fields have to move on to resetSent. The next mail is 60
    // seconds away.
    auto sent = reset;
    sent.flow.passwordScreen = PasswordSignInFlow::Screen::resetSent;
    sent.password->screen = PasswordSignInFlow::Screen::resetSent;
    sent.password->resetSentTo = "owner@example.com";
    sent.password->resetAvailableAt = now + std::chrono::seconds(60);
    shots.push_back({"sign-in-password-reset-sent", sent});
    auto sentError = sent;
    sentError.password->resetError = PasswordSignInFlow::InlineError::offline;
    // Ends the 60-second wait copied from `sent`, so the error is drawn with no wait left.
    sentError.password->resetAvailableAt = now;
    shots.push_back({"sign-in-password-reset-sent-offline", sentError});

    // Starts from empty facts rather than from at(), so no address is filled in; the newPassword
    // state is what these pictures vary.
    presentation::SignInFacts newPassword;
    newPassword.newPassword = SetNewPasswordFlow::State{};
    shots.push_back({"set-new-password", newPassword, "MacSetNewPasswordScreen"});
    const std::pair<SetNewPasswordFlow::InlineError, const char*> newErrors[] = {
        {SetNewPasswordFlow::InlineError::weak, "weak"},
        {SetNewPasswordFlow::InlineError::sessionEnded, "session-ended"},
        {SetNewPasswordFlow::InlineError::offline, "offline"},
        {SetNewPasswordFlow::InlineError::failed, "failed"}};
    for (const auto& [error, name] : newErrors) {
      auto e = newPassword;
      e.newPassword->password = "xxxxxxxxxxxx";  // drawn masked
      e.newPassword->error = error;
      shots.push_back({std::string("set-new-password-") + name, e, "MacSetNewPasswordScreen"});
    }
    auto saving = newPassword;
    saving.newPassword->password = "xxxxxxxxxxxx";
    saving.newPassword->isSaving = true;
    // Saving, too, has one flag in the state and one in the facts.
    saving.newPasswordSaving = true;
    shots.push_back({"set-new-password-saving", saving, "MacSetNewPasswordScreen"});

    // Each shot gives its facts up to the lambda, which keeps them until the picture is drawn;
    // `shots` is not read again after this. The QML comes out as, say, MacSignInScreen { signIn:
    // signInFixture }.
    for (auto& shot : shots)
      out.push_back({shot.name, 1200, 780, QByteArray(shot.screen) + " { signIn: signInFixture }",
                     [facts = std::move(shot.facts)](Fixture& f) { f.signIn = facts; }});
  }
}

// The Review Pairing window's screens: set-up, its confirmation, open
// with a paired review phone, closed; each as large as the window's content.
void addReviewPairing(std::vector<Picture>& out) {
  using Event = review::ReviewPairingWindowState::Event;
  const review::Date now(fixtureNow);
  review::ReviewPairingWindowState open;
  open.accountTag = protocol::Bytes(16, 1);
  open.secret = protocol::Bytes(32, 2);
  open.openedAt = now - std::chrono::hours(2);
  // Open for 7 * 24 = 168 hours, two of them gone by now, so 166 remain.
  open.expiresAt = open.openedAt + std::chrono::hours(7 * 24);
  open.pairings = 1;
  // The parse result is dereferenced unchecked, so the text must stay a well-formed UUID. The time
  // equals that of the paired event below, and the one device agrees with pairings = 1.
  open.devices.push_back({*protocol::Uuid::parse("2B1A0F3E-5D4C-4B7A-9F8E-0D1C2B3A4F5E"), now - std::chrono::minutes(30)});
  // Oldest first: opened 120 minutes before now, a wrong code at 40, the pairing at 30.
  open.events = {{open.openedAt, Event::Kind::opened, std::nullopt, 7},
                 {now - std::chrono::minutes(40), Event::Kind::wrongCode, std::nullopt, std::nullopt},
                 {now - std::chrono::minutes(30), Event::Kind::paired, "6D9CF282", std::nullopt}};
  const QByteArray qml = "ReviewPairingView { review: reviewFixture }";
  out.push_back({"review-pairing-setup", 0, 0, qml});
  out.push_back({"review-pairing-confirm-open", 0, 0, qml, [](Fixture& f) { f.reviewConfirming = true; }});
  // Captures the whole state by copy, since `open` is a local that is gone when the picture is
  // drawn.
  out.push_back({"review-pairing-open", 0, 0, qml, [open](Fixture& f) { f.review.state = open; }});
  // Sets just how the last window ended; review.state stays as the fixture has it.
  out.push_back({"review-pairing-closed", 0, 0, qml, [](Fixture& f) {
                   f.review.lastEnd = review::ReviewPairingEnd{review::ReviewPairingEnd::Kind::closedByOwner, {}};
                 }});
}

}  // namespace

// Each call appends to the same list, so the order of the calls is the order of the pictures.
std::vector<Picture> screenPictures() {
  std::vector<Picture> out;
  addUpdates(out);
  addSignIn(out);
  addReviewPairing(out);
  return out;
}

}  // namespace gallery
