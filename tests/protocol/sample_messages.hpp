/*
 * Builds a fixed list of protocol messages for tests to run through encoding and decoding. Two
 * small helpers derive UUIDs and byte strings from a seed, so the content is the same on each run
 * and a failure can be repeated. sampleMessages() calls the ProtocolMessage factories group by
 * group and returns the list by value, so a caller may change its copy freely.
 */
#pragma once
// One sample of every catalogue case, with distinct non-default field values
// so that a swapped or dropped field shows up in a round trip. Float fields
// hold values exact in single precision.
#include <vector>

#include "protocol/message.hpp"

namespace protocol::testing {

// Each byte is the seed plus 17 times its index, cut to 8 bits: seed 1 gives 1, 18, 35 and so on.
// Different seeds differ in every byte, and each seed is used once in the list below.
inline Uuid sampleUuid(std::uint8_t seed) {
  Uuid uuid;
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) uuid.bytes[i] = static_cast<std::uint8_t>(seed + i * 17);
  return uuid;
}

// Bytes count up from the seed, so a lost, repeated or shifted byte changes the content; filled(4,
// 12) is 12, 13, 14, 15. Values wrap past 255.
inline Bytes filled(std::size_t count, std::uint8_t seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return bytes;
}

inline std::vector<ProtocolMessage> sampleMessages() {
  using M = ProtocolMessage;
  std::vector<M> m;
  // authentication
  m.push_back(M::authBegin({HandshakeIntent::pair, sampleUuid(1), LinkClass::relay, filled(32, 1), filled(5, 9)}));
  // Several fields here have the same length, 32 bytes, so only their different seeds would reveal
  // two of them being swapped. Give each byte field of a message its own seed when adding samples.
  m.push_back(M::authChallenge(
      {AuthMode::pairingRequired, LinkClass::remote, filled(32, 2), filled(32, 3), filled(64, 4), filled(32, 5)}));
  m.push_back(M::sessionAuthResponse({filled(64, 6), filled(40, 7)}));
  m.push_back(M::pairingConfirm({filled(32, 8)}));
  m.push_back(M::identityExchange({7, filled(60, 9)}));
  m.push_back(M::authResult({false, "v2.wrong_mac", {}}));
  // Each byte of the number is different, so a wrong byte order or a dropped byte changes it.
  m.push_back(M::secureEnvelope({0x0102030405060708ull, filled(29, 10)}));
  // session
  m.push_back(M::hello({2, sampleUuid(2), "Ada's phone", "iPhone15,2", DeviceKind::iPhone, ChannelPurpose::file}));
  {
    // The four flags after the text alternate between true and false, so exchanging two neighbours
    // is noticed.
    HelloAckPayload ack{2, sampleUuid(3), "Studio", "Mac14,3", true, "later", true, false, true, false};
    m.push_back(M::helloAck(ack));
  }
  m.push_back(M::reachabilityUpdate(
      {"192.168.1.20", "203.0.113.7", 53511, {"fe80::1", "2001:db8::2"}, {"10.8.0.2"}, "aa:bb:cc:dd:ee:ff"}));
  // video
  m.push_back(M::videoConfig({1920, 1080, filled(12, 11), filled(4, 12), 69733382, 4, -1440, 25, 1512, 982}));
  // The two large numbers differ only by one, enough to tell them apart if they are exchanged.
  m.push_back(M::videoFrame({true, filled(100, 13), 77, 1000000001, 1000000002, 42}));
  m.push_back(M::videoError({"encoder failed"}));
  m.push_back(M::displayList({{{1, 2560, 1440, true, "Built-in"}, {7, 1920, 1080, false, "Side"}}}));
  m.push_back(M::selectDisplay({7}));
  // Messages whose factory takes no argument are listed too, as their type alone must survive the
  // trip.
  m.push_back(M::requestKeyFrame());
  m.push_back(M::streamStats({59.5f, 58.25f, 57.0f, 3, 2, 8000, 4.5f, 1.25f, 0.75f, 1920, 1080, 1}));
  m.push_back(M::videoClock({123456789, 987654321}));
  m.push_back(M::videoAck({78}));
  m.push_back(M::pauseVideo());
  m.push_back(M::resumeVideo());
  m.push_back(M::pointerOverlay());
  m.push_back(M::pointerShape({filled(20, 14), {3.5, 4.25}, {32, 48}}));
  m.push_back(M::pointerPosition({Point{100.5, 200.25}, 9}));
  {
    // Three fields are set by name and the others stay at their defaults.
    ViewerReportPayload report;
    report.receivedFPS = 60;
    report.roundTripMs = 35;
    report.inputLate = 2;
    m.push_back(M::viewerReport(report));
  }
  m.push_back(M::phoneTimeline({"decoder reset=1 ok"}));
  // input
  m.push_back(M::mouseMove({{0.25, 0.75}}));
  m.push_back(M::mouseButton({{0.5, 0.125}, MouseButton::right, true}));
  m.push_back(M::mouseClick({{0.375, 0.625}, MouseButton::left, 2, 555}));
  m.push_back(M::mouseDragged({{0.0625, 0.9375}, MouseButton::right}));
  m.push_back(M::scroll({-3.5f, 12.0f, 888}));
  // This message and mouseButtonCurrent leave their last value absent, while mouseClickCurrent and
  // scroll carry one, so both forms of an optional ending are covered.
  m.push_back(M::mouseMoveRelative({1.5f, -2.25f, std::nullopt}));
  m.push_back(M::mouseClickCurrent({MouseButton::right, 3, 999}));
  m.push_back(M::mouseButtonCurrent({MouseButton::left, true, std::nullopt}));
  m.push_back(M::inputTarget({7, 4}));
  // keyboard
  m.push_back(M::textInput({"héllo 👋"}));
  m.push_back(M::specialKey({SpecialKey::f5, KeyModifiers::command | KeyModifiers::shift, true}));
  // Tap here and Gap in the next message are nested types, and each sample exercises only that one
  // form of its payload.
  m.push_back(M::keyboardInput({sampleUuid(4), 17, KeyboardInputPayload::Tap{SpecialKey::c, KeyModifiers::command}}));
  m.push_back(M::keyboardAck({sampleUuid(5), 18, KeyboardAckPayload::Gap{16}}));
  // clipboard
  m.push_back(M::clipboardUpdate({"copied text"}));
  // file
  m.push_back(M::fileOffer({sampleUuid(6), "report.pdf", 1234567, FileOfferPayload::optionWantsProgress}));
  // 65536 does not fit in 16 bits; a field narrowed to two bytes would turn it into 0.
  m.push_back(M::fileChunk({sampleUuid(7), 65536, filled(50, 15)}));
  m.push_back(M::fileComplete({sampleUuid(8), filled(32, 16)}));
  m.push_back(M::fileRequest({sampleUuid(9)}));
  m.push_back(M::fileRequestEnded({sampleUuid(10), FileRequestEndedPayload::Reason::busy}));
  m.push_back(M::fileReceived({sampleUuid(11), 4096, "photo (2).jpg", filled(32, 17)}));
  m.push_back(M::fileRejected({sampleUuid(12), 2, "Not enough space"}));
  m.push_back(M::fileProgress({sampleUuid(13), 2048}));
  // system
  m.push_back(M::systemCommand({SystemCommand::volumeDown}));
  m.push_back(M::runningApplicationsRequest());
  m.push_back(M::runningApplications({{{"org.example.editor", "Editor", filled(8, 18), true},
                                       {"org.example.term", "Terminal", {}, false}}}));
  m.push_back(M::activateApplication({"org.example.term"}));
  // heartbeat
  m.push_back(M::ping(0xFEDCBA9876543210ull));
  m.push_back(M::pong(7));
  // quality
  m.push_back(M::qualityPreference({QualityPreferencePayload::Profile::balanced}));
  // agent
  m.push_back(M::agentMessage({toBytes(R"({"type":"agent.activity"})")}));
  // The last number is a whole multiple of 128 (13671875 times 128), so it is exact even in single
  // precision.
  m.push_back(M::liveActivityToken(
      {"task-1", filled(32, 19), LiveActivityTokenPayload::Environment::production, "org.example.phone", 1.75e9}));
  // anywhere
  m.push_back(M::anywhereLinkRequest({filled(32, 20), sampleUuid(14), filled(32, 21)}));
  m.push_back(M::anywhereLinkResponse({filled(32, 22), filled(64, 23), filled(64, 24), "1.4.2"}));
  m.push_back(M::anywhereLinkRefused({AnywhereLinkRefusedPayload::Reason::notOnLAN}));
  m.push_back(M::anywhereLinkCommitted({sampleUuid(15), "wss://relay.example.net/v1"}));
  m.push_back(M::anywherePreference({true}));
  // profile
  m.push_back(M::peerProfile({"Ada", filled(30, 25)}));
  // presence
  m.push_back(M::sessionClosing());
  {
    MacStatusPayload status;
    status.screenRecording = true;
    status.agentRunning = true;
    status.lidClosed = true;
    status.wake = MacStatusPayload::Wake::available;
    status.openAtLogin = MacStatusPayload::Login::on;
    status.readiness = MacStatusPayload::Readiness::ready;
    // The tag must be exactly 16 bytes: the status decoder drops one of 15, and the round trip
    // would then differ.
    status.accountTag = filled(16, 26);
    status.anywhere = MacAnywhereReport{MacAnywhereState::linked, true};
    m.push_back(M::macStatus(status));
  }
  m.push_back(M::pairingForgotten());
  m.push_back(M::inputAuthority({InputAuthorityPayload::State::takeoverActive}));
  m.push_back(M::inputRefused({InputRefusedPayload::Reason::staleDisplay}));
  m.push_back(M::remoteAccessEnded({RemoteAccessEndedPayload::Reason::authorizationExpired}));
  m.push_back(M::accountAssertionRenewal({toBytes("eyJhbGciOi.renewal-token.c2ln")}));
  // This sample shows the refused form, with false, a zero and a reason text.
  m.push_back(M::accountAssertionRenewed({false, 0, "v2.account_unverified"}));
  // lockScreen
  m.push_back(M::lockScreenSignIn({sampleUuid(16), toBytes("hunter2-lock-secret")}));
  m.push_back(M::lockScreenSignInResult({sampleUuid(17), LockScreenSignInResultPayload::Outcome::rateLimited, 30}));
  return m;
}

}  // namespace protocol::testing
