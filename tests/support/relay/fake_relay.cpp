/*
 * Plays a relay between a Mac and phones on loopback, with a TLS WebSocket listener for the Mac
 * and a plain TCP listener for phones. The Mac opens a presence socket and signs a nonce; a
 * phone's first line then names a channel, which is stored as a session and announced on that
 * presence. The Mac takes the session with a signed accept on a second socket, and bytes are
 * copied both ways until one end closes. The test thread scripts replies and reads counters under
 * a mutex, and posts to the Mac's strand whatever touches the presence or the sessions.
 */
#include "support/relay/fake_relay.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "protocol/payloads/base64url.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"
#include "support/backend/test_certificates.hpp"
#include "support/relay/sending_socket.hpp"

namespace relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

namespace {

// Awaiting with this token yields the error code as the first tuple element instead of throwing,
// so a lost connection is an ordinary branch in the coroutines below.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

protocol::Bytes randomBytes(std::size_t count) {
  protocol::Bytes out(count);
  RAND_bytes(out.data(), int(out.size()));
  return out;
}

// The cast matters: std::tolower is undefined for negative values, which a plain char can hold.
std::string lower(std::string text) {
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Neither overload adds a length or a terminator; a caller that needs a separator pushes it
// itself.
void append(protocol::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(protocol::Bytes& out, protocol::ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

using Strand = asio::strand<asio::io_context::executor_type>;

// What one connection writes, handed over from either side and written in
// order on the connection's own strand; an end, once asked for, comes after
// what was handed over before it. `Derived` writes one piece (write) and
// ends the connection (end).
template <typename Derived>
struct Outbox : std::enable_shared_from_this<Derived> {
  explicit Outbox(Strand strand) : strand(std::move(strand)) {}
  Strand strand;
  // Handed over and not yet written: the other side holds back while it is
  // large.
  std::atomic<std::size_t> queued{0};
  // A write failed: nothing more goes out.
  std::atomic<bool> broken{false};

  // From any thread.
  void send(bool text, std::string data) {
    // Counted before the hand-over, so waitForRoom on the other thread sees the piece even while
    // the strand has not yet taken it.
    queued.fetch_add(1);
    // The captured shared pointer keeps the connection alive until the strand has taken the piece;
    // from then on drain holds it.
    asio::dispatch(strand, [self = this->shared_from_this(), text, data = std::move(data)]() mutable {
      self->pieces.emplace_back(text, std::move(data));
      self->pump();
    });
  }
  void endAfterSends() {
    asio::dispatch(strand, [self = this->shared_from_this()] {
      self->ending = true;
      self->pump();
    });
  }

 private:
  // Starts a drain unless one is running. WebSocket and composed TCP writes must not overlap on
  // one stream, and `writing` is what keeps them one at a time.
  void pump() {
    if (writing) return;
    writing = true;
    asio::co_spawn(strand, drain(this->shared_from_this()), asio::detached);
  }
  // Static, with the pointer by value: the coroutine frame then owns the connection across its
  // suspensions, whoever else lets go of it.
  static asio::awaitable<void> drain(std::shared_ptr<Derived> self) {
    while (!self->pieces.empty() && !self->broken.load()) {
      auto [text, data] = std::move(self->pieces.front());
      self->pieces.pop_front();
      const bool written = co_await self->write(text, std::move(data));
      // Lowered only after the write finishes, so `queued` includes the piece being written.
      self->queued.fetch_sub(1);
      if (!written) self->broken.store(true);
    }
    // After a failed write the remaining pieces are dropped, and their count comes off here so
    // that `queued` does not stay high. After a normal run the deque is empty and this subtracts
    // 0.
    self->queued.fetch_sub(self->pieces.size());
    self->pieces.clear();
    if (self->ending && !self->ended) {
      self->ended = true;
      co_await self->end();
    }
    self->writing = false;
  }

  // strand only
  std::deque<std::pair<bool, std::string>> pieces;
  bool writing = false;
  bool ending = false;
  bool ended = false;
};

// One WebSocket of the Mac, on the Mac side's strand; once open, its
// socket sends on a thread of its own.
struct Conn : Outbox<Conn> {
  Conn(tcp::socket socket, ssl::context& tls, Strand strand) : Outbox(std::move(strand)), ws(std::move(socket), tls) {}
  // Asio's TLS stream, not Beast's wrapper, which first copies every
  // record's worth of a message into a flat buffer of its own.
  websocket::stream<ssl::stream<SendingSocket>> ws;

  // The first next_layer is the TLS stream, the second the socket below it.
  SendingSocket& socket() { return ws.next_layer().next_layer(); }

  // `data` is taken by value because it must live in the coroutine frame until async_write is
  // done. Setting the message type on the stream is sound since drain writes one piece at a time.
  asio::awaitable<bool> write(bool text, std::string data) {
    ws.text(text);
    auto [ec, n] = co_await ws.async_write(asio::buffer(data), tuple);
    (void)n;
    co_return !ec;
  }
  // Sends a normal close frame. The Mac's answer ends the pending read in serveAccept, which then
  // records the close.
  asio::awaitable<void> end() {
    if (!ws.is_open()) co_return;
    auto [ec] = co_await ws.async_close(websocket::close_code::normal, tuple);
    (void)ec;
  }
};

// A phone's TCP connection, on the phone side's strand.
struct Phone : Outbox<Phone> {
  explicit Phone(tcp::socket socket, Strand strand) : Outbox(std::move(strand)), socket(std::move(socket)) {}
  tcp::socket socket;

  // The text flag has no meaning on raw TCP and is ignored.
  asio::awaitable<bool> write(bool, std::string data) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(data), tuple);
    (void)n;
    co_return !ec;
  }
  // Closing also ends a read that phoneToMac has pending, so that coroutine finishes too.
  asio::awaitable<void> end() {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    co_return;
  }
};

// Holds back, on the caller's strand, while `target` has much to write.
template <typename Target>
asio::awaitable<void> waitForRoom(Target& target) {
  // Counted in pieces, not bytes: at 65 queued the caller waits, at 64 it goes on. With phone
  // chunks of up to 256 KiB, that is about 16 MiB.
  constexpr std::size_t most = 64;
  while (target.queued.load() > most && !target.broken.load()) {
    // Polls each millisecond because `queued` falls on another thread, which sends no signal. A
    // broken target ends the wait, as it will take nothing more.
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await wait.async_wait(tuple);
  }
}

}  // namespace

// Two threads, as a relay of its own would not be held up by one: the Mac
// side (the TLS WebSockets and what the relay knows of presences and
// sessions) runs on one thread, the phones' TCP connections on another, and
// bytes cross between them as messages handed over. Each side has a thread
// of its own rather than two strands sharing two threads: strands that hop
// between threads take turns on cold caches, and the Mac side's TLS work,
// which runs all the time in a relayed stream, hid behind two threads that
// each looked half idle.
struct FakeRelay::State : std::enable_shared_from_this<FakeRelay::State> {
  // Declared ahead of the strands and acceptors built on them, so that they are destroyed after
  // those. The hint of 1 fits the single thread that runs each.
  asio::io_context macIo{1};
  asio::io_context phoneIo{1};
  Strand mac{macIo.get_executor()};
  Strand phoneSide{phoneIo.get_executor()};
  ssl::context tls{ssl::context::tls_server};
  std::unique_ptr<backend::TestAuthority> authority;
  tcp::acceptor wss{mac};
  tcp::acceptor phones{phoneSide};
  std::uint16_t port = 0;
  std::uint16_t phonePort = 0;
  std::vector<std::thread> threads;

  // Guards the fields from here down to deafenNext, which the test thread and the Mac side share.
  // It must not be held across a co_await.
  mutable std::mutex mutex;
  std::optional<security::crypto::Ed25519PublicKey> macKey;
  std::map<std::string, std::string> tokens;  // token -> audience
  // Scripted texts are sent verbatim and used up in order, one per handshake.
  std::deque<std::string> challenges;
  std::deque<std::string> readies;
  std::vector<std::string> texts;
  std::vector<Close> closes;
  // Counts sockets that reached the presence path, before any hello; `proofs` counts only those
  // whose signature then held.
  std::size_t presenceSockets = 0;
  std::size_t proofs = 0;
  std::size_t accepts = 0;
  std::size_t joined = 0;
  std::string audience;  // of the online presence
  std::deque<std::string> helloRefusals;
  std::size_t helloResets = 0;
  bool deafenNext = false;

  // Mac side's strand only
  std::shared_ptr<Conn> presence;
  // What is kept between announcing a session and the Mac's accept. The nonce is part of what the
  // Mac must sign.
  struct Session {
    std::string channel;
    protocol::Bytes nonce;
    std::shared_ptr<Phone> phone;  // none for a session the test offers
    std::string early;  // phone bytes read with its channel line
  };
  // An entry leaves the map when its accept is verified, so a session can be joined once.
  std::map<std::string, Session> sessions;  // lower-case session id

  // An abortive close: the peer sees a reset, never a close frame.
  static void reset(Conn& conn) { conn.socket().abort(); }

  void record(const std::string& text) {
    std::lock_guard lock(mutex);
    texts.push_back(text);
  }
  // Meaningful only after a read ended with error::closed, when Beast has filled in the reason
  // from the peer's close frame.
  void recordClose(Conn& conn) {
    std::lock_guard lock(mutex);
    closes.push_back(Close{int(conn.ws.reason().code), std::string(conn.ws.reason().reason.data(), conn.ws.reason().reason.size())});
  }
  // False as long as no key is set, and for a signature that is not valid base64url.
  bool verify(protocol::ByteView message, const std::string& signature) {
    std::lock_guard lock(mutex);
    auto sig = protocol::base64URLDecode(signature);
    return macKey && sig && macKey->verify(*sig, message);
  }

  // Reads one message. Nullopt means the connection ended; a binary message gives a null JSON
  // value and unparsable text a discarded one, so a loop testing only for nullopt reads on past
  // both. Text is recorded before parsing, so malformed JSON also shows up in macTexts.
  asio::awaitable<std::optional<json>> readControl(std::shared_ptr<Conn> conn) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await conn->ws.async_read(buffer, tuple);
    (void)n;
    if (ec) {
      if (ec == websocket::error::closed) recordClose(*conn);
      co_return std::nullopt;
    }
    auto text = beast::buffers_to_string(buffer.data());
    if (!conn->ws.got_text()) co_return json();
    record(text);
    co_return json::parse(text, nullptr, false);
  }

  asio::awaitable<void> servePresence(std::shared_ptr<Conn> conn) {
    auto hello = co_await readControl(conn);
    if (!hello) co_return;
    std::string aud;
    bool resetting = false;
    {
      // The braces end the lock before the next co_await. Resets come first, then scripted
      // refusals, then the token check: with two resets and one refusal pending, hellos 1 and 2
      // are reset, hello 3 is refused whatever its token, and hello 4 is judged by its token.
      std::lock_guard lock(mutex);
      auto token = hello->is_object() ? hello->value("presence", "") : std::string();
      auto found = tokens.find(token);
      if (helloResets > 0) {
        --helloResets;
        resetting = true;
      } else if (!helloRefusals.empty()) {
        conn->send(true, json{{"type", "error"}, {"code", helloRefusals.front()}}.dump());
        helloRefusals.pop_front();
      } else if (hello->value("type", "") != "hello" || found == tokens.end()) {
        conn->send(true, R"({"type":"error","code":"bad_token"})");
      } else {
        aud = found->second;
      }
    }
    if (resetting) {
      reset(*conn);
      co_return;
    }
    if (aud.empty()) {
      // Keeps the connection open after the error until the Mac sends something or closes, so the
      // error can arrive and the close is recorded.
      co_await readControl(conn);
      co_return;
    }
    auto nonce = randomBytes(32);
    std::optional<std::string> scripted;
    {
      std::lock_guard lock(mutex);
      if (!challenges.empty()) {
        scripted = challenges.front();
        challenges.pop_front();
      }
    }
    // A scripted challenge replaces the whole message, and the nonce made above then goes unused.
    conn->send(true, scripted ? *scripted : json{{"type", "challenge"}, {"nonce", protocol::base64URLEncode(nonce)}}.dump());
    auto proof = co_await readControl(conn);
    if (!proof) co_return;
    // The nonce was scripted: the rest of the conversation is the test's.
    if (scripted) {
      // Messages are still recorded here, but no proof is checked or counted and the socket does
      // not become the presence.
      while (co_await readControl(conn)) {
      }
      co_return;
    }
    // The signed bytes are the label, a zero byte, the audience, the 32 raw nonce bytes and the
    // raw bytes of the token's jti. Order and raw form must match what the Mac signs.
    protocol::Bytes message;
    append(message, std::string_view("MacTavrin-Anywhere-RelayProof-v1"));
    message.push_back(0);
    append(message, aud);
    append(message, nonce);
    // The hello's token was found in `tokens`, so it has the three-part shape claimsOf relies on.
    const auto jti = claimsOf(hello->value("presence", "")).second;
    append(message, protocol::ByteView(jti.bytes));
    if (proof->value("type", "") != "proof" || !verify(message, proof->value("sig", ""))) {
      conn->send(true, R"({"type":"error","code":"bad_proof"})");
      co_await readControl(conn);
      co_return;
    }
    std::optional<std::string> ready;
    bool deaf = false;
    {
      std::lock_guard lock(mutex);
      // Nothing may suspend between this count and setting `presence` below. A test woken by
      // waitForPresence may post an offer at once; it runs on this strand only after this
      // coroutine yields, and so finds the presence.
      ++proofs;
      deaf = std::exchange(deafenNext, false);
      if (!readies.empty()) {
        ready = readies.front();
        readies.pop_front();
      }
      // Kept for serveAccept, which runs on another socket and needs the audience to rebuild the
      // signed message.
      audience = aud;
    }
    // Unlike a scripted challenge, a scripted ready changes only the text: the socket still
    // becomes the presence.
    conn->send(true, ready ? *ready : R"({"type":"ready","expires_at":4102444800})");
    presence = conn;
    if (deaf) {
      // Nothing is read from now on, so nothing is answered either; the
      // connection stays until the Mac gives up on it (or the relay ends).
      asio::steady_timer forever(mac, asio::steady_timer::time_point::max());
      // `presence` still points here, so offers and test messages go on being sent to a deaf
      // connection.
      co_await forever.async_wait(tuple);
      co_return;
    }
    // Later messages are only recorded. Reading must go on all the same, as it is what lets Beast
    // answer pings and close frames.
    while (co_await readControl(conn)) {
    }
    // The Mac may have reconnected before this socket ended; `presence` is then the newer
    // connection and must stay.
    if (presence == conn) presence.reset();
  }

  // Takes the audience and jti from the middle part of a token made by issueToken; nothing is
  // checked, so other input is not allowed. For "a.b.c" the dots are at 1 and 3, and substr(2, 1)
  // gives "b".
  std::pair<std::string, protocol::Uuid> claimsOf(const std::string& token) {
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    auto middle = protocol::base64URLDecode(token.substr(first + 1, second - first - 1));
    auto claims = json::parse(middle->begin(), middle->end());
    return {claims["aud"].get<std::string>(), *protocol::Uuid::parse(claims["jti"].get<std::string>())};
  }

  asio::awaitable<void> serveAccept(std::shared_ptr<Conn> conn) {
    auto accept = co_await readControl(conn);
    if (!accept || !accept->is_object()) co_return;
    auto id = accept->value("session", "");
    // The id is matched exactly as sent, and the keys are lower-case. The iterator is used up to
    // the erase below, so the path leading there must not suspend: another coroutine on this
    // strand could change the map.
    auto found = sessions.find(id);
    auto uuid = protocol::Uuid::parse(id);
    std::string aud;
    {
      std::lock_guard lock(mutex);
      aud = audience;
    }
    if (found == sessions.end() || !uuid || accept->value("type", "") != "accept") {
      conn->send(true, R"({"type":"error","code":"no_session"})");
      co_await readControl(conn);
      co_return;
    }
    // Here the session id's raw bytes come before the nonce, while in the presence proof the nonce
    // comes before the id.
    protocol::Bytes message;
    append(message, std::string_view("MacTavrin-Anywhere-RelayAccept-v1"));
    message.push_back(0);
    append(message, aud);
    append(message, protocol::ByteView(uuid->bytes));
    append(message, found->second.nonce);
    // A bad signature leaves the session in the map, so a further accept for it can still succeed.
    if (!verify(message, accept->value("sig", ""))) {
      conn->send(true, R"({"type":"error","code":"bad_signature"})");
      co_await readControl(conn);
      co_return;
    }
    // Moved out before the erase, which destroys the entry. A second accept for this id gets
    // no_session.
    auto session = std::move(found->second);
    sessions.erase(found);
    {
      std::lock_guard lock(mutex);
      ++accepts;
    }
    conn->send(true, R"({"type":"joined"})");
    {
      std::lock_guard lock(mutex);
      ++joined;
    }
    // These bytes arrived right behind the channel line. They are queued after "joined" and before
    // phoneToMac starts, so the Mac receives the phone's stream in order.
    if (!session.early.empty()) conn->send(false, std::move(session.early));
    auto phone = session.phone;
    // Spawned on the phone side because the socket belongs to that strand; the chunks come back
    // through conn's outbox.
    if (phone) asio::co_spawn(phoneSide, phoneToMac(phone, conn), asio::detached);
    // Mac to phone.
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await conn->ws.async_read(buffer, tuple);
      (void)n;
      if (ec) {
        if (ec == websocket::error::closed) recordClose(*conn);
        break;
      }
      auto data = beast::buffers_to_string(buffer.data());
      // Text on a joined socket is recorded for the test and never forwarded; only binary messages
      // reach the phone.
      if (conn->ws.got_text()) {
        record(data);
        continue;
      }
      if (!phone) continue;
      if (phone->broken.load()) break;
      phone->send(false, std::move(data));
      // While this waits, nothing is read from the Mac, so a slow phone ends up slowing the Mac's
      // sending.
      co_await waitForRoom(*phone);
    }
    // Lets queued bytes reach the phone before its socket closes. That close ends phoneToMac,
    // which in turn ends the Mac's connection.
    if (phone) phone->endAfterSends();
  }

  // On the phone side's strand.
  asio::awaitable<void> phoneToMac(std::shared_ptr<Phone> phone, std::shared_ptr<Conn> conn) {
    // Whatever has arrived goes on as one message, in the string it was
    // read into: a relay of its own does no more than this.
    constexpr std::size_t most = 256 * 1024;
    for (;;) {
      std::string chunk;
      // Room without zeroing it first: the read fills what is kept.
      chunk.resize_and_overwrite(most, [](char*, std::size_t size) { return size; });
      auto [ec, n] = co_await phone->socket.async_read_some(asio::buffer(chunk), tuple);
      if (ec) break;
      // Cuts the string to what arrived: a read of 1,000 bytes becomes a 1,000-byte message, not
      // one of 256 KiB.
      chunk.resize(n);
      conn->send(false, std::move(chunk));
      // Hold back while the Mac is slow to take what was sent.
      co_await waitForRoom(*conn);
    }
    // A phone that closes or fails ends the Mac's socket too, once the chunks already handed over
    // are written.
    conn->endAfterSends();
  }

  // Does the TLS handshake, then reads the HTTP request itself rather than leaving it to the
  // WebSocket accept, because the path decides which conversation follows. A failure at any step
  // returns and drops the connection.
  asio::awaitable<void> serveWss(tcp::socket socket) {
    auto conn = std::make_shared<Conn>(std::move(socket), tls, mac);
    auto [hs] = co_await conn->ws.next_layer().async_handshake(ssl::stream_base::server, tuple);
    if (hs) co_return;
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    auto [rec, rn] = co_await http::async_read(conn->ws.next_layer(), buffer, request, tuple);
    (void)rn;
    if (rec || !websocket::is_upgrade(request)) co_return;
    // A message from the Mac above 1,048,576 bytes makes the read fail. With auto_fragment off,
    // each message to the Mac goes out as one frame.
    conn->ws.read_message_max(1 << 20);
    conn->ws.auto_fragment(false);
    auto [aec] = co_await conn->ws.async_accept(request, tuple);
    if (aec) co_return;
    conn->socket().startSending();
    std::string target(request.target());
    // The target is compared whole; with any other path the coroutine ends and the connection is
    // dropped.
    if (target == "/v1/mac") {
      {
        std::lock_guard lock(mutex);
        ++presenceSockets;
      }
      co_await servePresence(conn);
    }
    else if (target == "/v1/accept") co_await serveAccept(conn);
  }

  // On the phone side's strand; the session is the Mac side's to offer.
  asio::awaitable<void> servePhone(std::shared_ptr<Phone> phone) {
    asio::streambuf line;
    // The read may go past the newline, and n counts up to and including it. For "room\nabc" n is
    // 5: the channel is "room" and "abc" becomes `early`.
    auto [ec, n] = co_await asio::async_read_until(phone->socket, line, '\n', tuple);
    if (ec) co_return;
    std::string all(asio::buffers_begin(line.data()), asio::buffers_end(line.data()));
    Session session;
    session.channel = all.substr(0, n - 1);
    session.early = all.substr(n);
    session.nonce = randomBytes(32);
    session.phone = phone;
    // Posted because `sessions` and `presence` belong to the Mac's strand. The session holds the
    // phone, which keeps its connection open until an accept.
    asio::post(mac, [self = shared_from_this(), session = std::move(session)]() mutable {
      auto id = lower(protocol::Uuid::random().uuidString());
      auto nonce = protocol::base64URLEncode(session.nonce);
      auto channel = session.channel;
      // Stored before it is announced, so the accept can find it; the nonce and channel were
      // copied first because this move empties the session. Without a presence, it is stored but
      // not announced.
      self->sessions[id] = std::move(session);
      if (self->presence)
        self->presence->send(true, json{{"type", "incoming"}, {"channel", channel}, {"session", id}, {"nonce", nonce}}.dump());
    });
  }

  // Gives each connection a coroutine of its own, so a slow handshake or a silent phone does not
  // hold up the next accept. The acceptor is a reference into State and must outlive the loop.
  asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, bool secure) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(tuple);
      if (ec) co_return;
      // Small messages go out at once instead of waiting to be merged with later ones.
      socket.set_option(tcp::no_delay(true));
      if (secure) asio::co_spawn(mac, serveWss(std::move(socket)), asio::detached);
      else asio::co_spawn(phoneSide, servePhone(std::make_shared<Phone>(std::move(socket), phoneSide)), asio::detached);
    }
  }
};

FakeRelay::FakeRelay(std::filesystem::path folder) : state_(std::make_shared<State>()) {
  auto& s = *state_;
  s.authority = std::make_unique<backend::TestAuthority>(folder, "relay");
  auto served = s.authority->issue("relay", {"127.0.0.1"}, {"localhost"});
  s.tls.use_certificate_chain_file(served.certificate.string());
  s.tls.use_private_key_file(served.key.string(), ssl::context::pem);
  for (auto* acceptor : {&s.wss, &s.phones}) {
    // Port 0 lets the system pick a free port, so relays in parallel tests do not collide; the
    // chosen ports are read back below.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
  }
  s.port = s.wss.local_endpoint().port();
  s.phonePort = s.phones.local_endpoint().port();
  // Spawned before the threads start: run() returns at once on a context without work, and the
  // pending accept is what keeps it going. Clients connecting earlier wait in the listen backlog.
  asio::co_spawn(s.mac, s.acceptLoop(s.wss, true), asio::detached);
  asio::co_spawn(s.phoneSide, s.acceptLoop(s.phones, false), asio::detached);
  s.threads.emplace_back([state = state_] {
    ::pthread_setname_np(::pthread_self(), "fake-relay-mac");
    state->macIo.run();
  });
  s.threads.emplace_back([state = state_] {
    ::pthread_setname_np(::pthread_self(), "fake-relay-pho");
    state->phoneIo.run();
  });
}

// Stops both loops without closing conversations, so coroutines stay wherever they were suspended.
// The joins are needed because destroying a joinable std::thread terminates the program.
FakeRelay::~FakeRelay() {
  state_->macIo.stop();
  state_->phoneIo.stop();
  for (auto& thread : state_->threads) thread.join();
}

std::string FakeRelay::url() const { return "wss://127.0.0.1:" + std::to_string(state_->port) + "/"; }
const std::filesystem::path& FakeRelay::caFile() const { return state_->authority->caFile(); }
std::uint16_t FakeRelay::phonePort() const { return state_->phonePort; }

// Until this is called, proofs and accepts fail their signature check.
void FakeRelay::trustMacKey(protocol::Bytes publicKey) {
  std::lock_guard lock(state_->mutex);
  state_->macKey = security::crypto::Ed25519PublicKey::fromRaw(publicKey);
}

// The last part is random bytes rather than a signature: servePresence recognises a token by
// finding it in `tokens`. The random jti makes tokens for the same audience differ.
std::string FakeRelay::issueToken(const std::string& audience) {
  json claims{{"aud", audience}, {"jti", lower(protocol::Uuid::random().uuidString())}, {"exp", 4102444800}};
  auto text = claims.dump();
  auto token = "eyJhbGciOiJFZERTQSJ9." + protocol::base64URLEncode(protocol::asBytes(text)) + "." +
               protocol::base64URLEncode(randomBytes(64));
  std::lock_guard lock(state_->mutex);
  state_->tokens[token] = audience;
  return token;
}

void FakeRelay::scriptChallenge(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->challenges.push_back(std::move(text));
}
void FakeRelay::scriptReady(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->readies.push_back(std::move(text));
}

// The condition runs on the calling thread with no lock held, so it may use the locking getters.
// It is tried once more after the deadline, so a limit of 0 still tests it once.
bool FakeRelay::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The count never falls, so this returns at once after the first verified proof. To await a
// reconnect, compare verifiedProofs with an earlier value.
bool FakeRelay::waitForPresence(std::chrono::milliseconds limit) {
  return waitFor([this] { return verifiedProofs() > 0; }, limit);
}

// Returns before the session exists. Without a presence when the job runs, the offer is dropped.
void FakeRelay::offer(const std::string& channel) {
  asio::post(state_->mac, [state = state_, channel] {
    if (!state->presence) return;
    auto id = lower(protocol::Uuid::random().uuidString());
    State::Session session;
    session.channel = channel;
    session.nonce = randomBytes(32);
    auto nonce = protocol::base64URLEncode(session.nonce);
    // A session without a phone: whatever the Mac sends goes nowhere.
    state->sessions[id] = std::move(session);
    state->presence->send(true, json{{"type", "incoming"}, {"channel", channel}, {"session", id}, {"nonce", nonce}}.dump());
  });
}

// Shares the strand's queue with offer, so calls from one thread take effect in call order;
// without a presence the text is dropped.
void FakeRelay::sendOnPresence(std::string text) {
  asio::post(state_->mac, [state = state_, text = std::move(text)]() mutable {
    if (state->presence) state->presence->send(true, std::move(text));
  });
}

void FakeRelay::sendBinaryOnPresence(std::string bytes) {
  asio::post(state_->mac, [state = state_, bytes = std::move(bytes)]() mutable {
    if (state->presence) state->presence->send(false, std::move(bytes));
  });
}

// Each call refuses one hello, even one with a valid token; the code goes into the error message
// as given.
void FakeRelay::refuseNextHello(std::string code) {
  std::lock_guard lock(state_->mutex);
  state_->helloRefusals.push_back(std::move(code));
}

void FakeRelay::resetNextHello() {
  std::lock_guard lock(state_->mutex);
  ++state_->helloResets;
}

// A flag, not a count: two calls before a handshake deafen one connection. It is used up when a
// proof is verified, not by a refused hello.
void FakeRelay::deafenNextPresence() {
  std::lock_guard lock(state_->mutex);
  state_->deafenNext = true;
}

// Clears `presence` at once instead of waiting for its read loop to notice, so offers posted after
// this one find none.
void FakeRelay::resetPresence() {
  asio::post(state_->mac, [state = state_] {
    if (!state->presence) return;
    State::reset(*state->presence);
    state->presence.reset();
  });
}

// Returns a copy made under the lock, as the Mac side may append at any moment; the getters below
// lock for the same reason.
std::vector<std::string> FakeRelay::macTexts() const {
  std::lock_guard lock(state_->mutex);
  return state_->texts;
}
std::size_t FakeRelay::presenceConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->presenceSockets;
}
std::size_t FakeRelay::verifiedProofs() const {
  std::lock_guard lock(state_->mutex);
  return state_->proofs;
}
std::size_t FakeRelay::verifiedAccepts() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepts;
}
// Rises after "joined" is handed to the outbox, while verifiedAccepts rises just before; neither
// shows that the Mac has received it.
std::size_t FakeRelay::joinedSessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->joined;
}
// Holds only closes that came with a close frame; a connection that was reset or simply dropped
// leaves no entry.
std::vector<FakeRelay::Close> FakeRelay::macCloses() const {
  std::lock_guard lock(state_->mutex);
  return state_->closes;
}

}  // namespace relay
