// The Avahi advertiser and browser against a real avahi-daemon. The daemon
// only ever runs inside a network namespace this test makes, with a private
// D-Bus system bus, so nothing is multicast on the machine's own networks.
// Needs root, unshare, ip, dbus-daemon and avahi-daemon; skips otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pairing/pre_authentication_gate.hpp"
#include "platform/linux/avahi/avahi_discovery.hpp"
#include "session/incoming_connections.hpp"
#include "session/lan_listener.hpp"
#include "platform/linux/netlink/netlink_path_monitor.hpp"
#include "platform/linux/netlink/system_interface_list.hpp"

// posix_spawn is handed this environment explicitly, so a child sees a variable only if setenv ran
// before the spawn. The bus address and the inside mark both reach the children this way.
extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Does two jobs: a non-empty value selects the run inside the namespace, and the value itself is
// the scratch folder that run writes its sockets and configuration to.
constexpr const char* insideMark = "SORVELL_TEST_INSIDE_NETNS";

bool haveTool(const char* path) { return ::access(path, X_OK) == 0; }

// Gives the first missing path, or an empty string when each tool can be executed, so the caller
// can name the tool in its skip message.
std::string toolsMissing() {
  for (const char* tool : {"/usr/bin/unshare", "/usr/sbin/ip", "/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon",
                           "/usr/bin/avahi-browse"})
    if (!haveTool(tool)) return tool;
  return {};
}

// args must not be empty, and its first entry must be a full path, because posix_spawn searches no
// PATH. The pointers in argv borrow from args, which outlives the call. Gives -1 when the child
// could not be started.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Gives the exit code, or -1 both when the child did not start and when a signal ended it, so
// comparing with 0 covers each kind of failure.
int runAndWait(const std::vector<std::string>& args) {
  pid_t pid = spawn(args);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A resolving browse can wait on a service that never answers; `timeout`
// ends it (it prints what it found when told to stop).
std::string output(const std::string& command) {
  // Stays empty if the pipe can't be opened, just as when the command prints nothing. The
  // command's exit status is not reported.
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
    ::pclose(pipe);
  }
  return text;
}

// The guard matters because spawn reports failure as -1, and kill with -1 signals every process
// the caller may signal. After SIGTERM this blocks until the child has exited and been reaped.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Stops a child this test started however the test leaves.
struct Child {
  // Stays -1 until a child is given, which makes the destructor do nothing. Don't copy a Child:
  // both copies would stop the same pid.
  pid_t pid = -1;
  ~Child() { stop(pid); }
};

// Carries values from callbacks on other threads to the test's thread. The members are open so
// that a test can hold the mutex while it looks at items as a whole; it must not call the methods
// meanwhile, since the mutex is not recursive.
template <typename T>
struct Waitable {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<T> items;
  void push(T item) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(item));
    changed.notify_all();
  }
  // Counts all items since the last clear(), not new arrivals, so values pushed before the call
  // satisfy it at once. False means the limit passed with too few.
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return items.size() >= count; });
  }
  // The callbacks push from the client's thread: reads take the lock too.
  T at(std::size_t index) {
    std::lock_guard lock(mutex);
    // Returns a copy, which stays valid after the lock is gone. A missing index throws
    // std::out_of_range, so wait for the item first.
    return items.at(index);
  }
  void clear() {
    std::lock_guard lock(mutex);
    items.clear();
  }
};

// Puts success and the kinds of failure in one type, so one Waitable can record whichever handler
// was called.
enum class Outcome { established, daemonUnavailable, nameCollision, other };

Outcome outcomeOf(session::AdvertiserFailure failure) {
  switch (failure) {
    case session::AdvertiserFailure::daemonUnavailable: return Outcome::daemonUnavailable;
    case session::AdvertiserFailure::nameCollision: return Outcome::nameCollision;
    case session::AdvertiserFailure::other: return Outcome::other;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so the compiler
  // can warn about an enumerator added later.
  return Outcome::other;
}

// The handlers keep a reference to outcomes, so declare it before the advertiser that gets them;
// it is then destroyed after that advertiser. The failure's text is dropped.
session::ServiceAdvertiser::Handlers recordInto(Waitable<Outcome>& outcomes) {
  return {[&outcomes] { outcomes.push(Outcome::established); },
          [&outcomes](session::AdvertiserFailure f, std::string) { outcomes.push(outcomeOf(f)); }};
}

// Used both to publish and as the expected value when browsing. The order of the txt.set calls
// matters, because one check looks for the four keys next to each other in this order.
session::ServiceRegistration studio() {
  session::ServiceRegistration r;
  r.name = "Studio";
  r.type = "_sorvell._tcp";
  r.port = 53511;
  r.txt.set("name", "Studio");
  r.txt.set("model", "Precision 5570");
  r.txt.set("ver", "2");
  r.txt.set("id", "6F1C2A9E-0B7D-4E55-9C3A-1D2E3F405162");
  return r;
}

// Neither start may stay silent: each has to report its failure through its handler within 5 s,
// and the advertiser has to name the missing daemon as the cause.
TEST(AvahiWithoutDaemon, AdvertiserAndBrowserFailAtOnce) {
  // A bus address that leads nowhere: the real system bus is never touched.
  auto dir = fs::temp_directory_path() / ("sorvell-nobus-" + std::to_string(::getpid()));
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
  // Made after the address is set, so it can't pick up the machine's own bus, whenever it
  // connects.
  platform::avahi::AvahiDiscovery discovery;
  Waitable<Outcome> outcomes;
  auto advertiser = discovery.makeAdvertiser();
  advertiser->start(studio(), recordInto(outcomes));
  ASSERT_TRUE(outcomes.waitFor(1, 5s));
  EXPECT_EQ(outcomes.at(0), Outcome::daemonUnavailable);
  Waitable<std::string> failures;
  auto browser = discovery.makeBrowser();
  browser->start("_sorvell._tcp", "", {[](auto) {}, [&](std::string why) { failures.push(why); }});
  EXPECT_TRUE(failures.waitFor(1, 5s));
  advertiser->cancel();
  browser->cancel();
}

// The part that runs inside the namespace.
void insideNamespace() {
  // The caller has already checked that the variable is set and not empty.
  auto dir = fs::path(std::getenv(insideMark));
  ASSERT_EQ(runAndWait({"/usr/sbin/ip", "link", "set", "lo", "up"}), 0);
  // A veth pair whose both ends stay in this namespace.
  if (runAndWait({"/usr/sbin/ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1"}) != 0)
    GTEST_SKIP() << "no veth interfaces here";
  // Only the peer end comes up here. A veth end has carrier only while both ends are up, so eth0
  // gets its link the moment it is raised below, and until then the monitor has no usable path.
  ASSERT_EQ(runAndWait({"/usr/sbin/ip", "link", "set", "eth1", "up"}), 0);

  // The path monitor sees the interface come up with an address.
  boost::asio::io_context io;
  platform::netlink::SystemInterfaceList interfaces;
  platform::netlink::NetlinkPathMonitor monitor(io.get_executor(), interfaces);
  Waitable<anywhere::NetworkPath> paths;
  monitor.setUpdateHandler([&](anywhere::NetworkPath p) { paths.push(std::move(p)); });
  monitor.start();
  // run_for returns early when the context has no work, so the monitor is started first. The 20 s
  // bound the thread's life.
  std::thread ioThread([&] { io.run_for(20s); });
  ASSERT_TRUE(paths.waitFor(1));
  EXPECT_FALSE(paths.at(0).satisfied);
  ASSERT_EQ(runAndWait({"/usr/sbin/ip", "link", "set", "eth0", "up"}), 0);
  ASSERT_EQ(runAndWait({"/usr/sbin/ip", "addr", "add", "10.77.0.1/24", "dev", "eth0"}), 0);
  bool satisfied = false;
  // Raising the link and adding the address may cause several updates, some still unsatisfied, so
  // the newest path is checked after each one. n starts at 2 because the first update was used
  // above; the loop gives up after 5 s without a new one, or after n = 19.
  for (std::size_t n = 2; n < 20 && !satisfied; ++n) {
    if (!paths.waitFor(n, 5s)) break;
    std::lock_guard lock(paths.mutex);
    satisfied = paths.items.back().satisfied;
  }
  EXPECT_TRUE(satisfied);
  // Cancel, stop and join come in this order so that no update is running once the test moves on.
  monitor.cancel();
  io.stop();
  ioThread.join();

  // A private system bus and a daemon that serves only this namespace.
  std::ofstream(dir / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path="
      << (dir / "bus").string()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // daemon reads it. Limiting the daemon to eth0 and IPv4 keeps loopback out of what it publishes.
  std::ofstream(dir / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=eth0\n"
                                       "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\n"
                                       "publish-hinfo=no\npublish-workstation=no\n";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
  // With --nofork the process stays this test's direct child, so the pid is the one to stop.
  Child bus{spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (dir / "bus.conf").string()})};
  ASSERT_GT(bus.pid, 0);
  // Waits for the socket file for at most 100 × 20 ms = 2 s.
  for (int i = 0; i < 100 && !fs::exists(dir / "bus"); ++i) std::this_thread::sleep_for(20ms);

  platform::avahi::AvahiDiscovery discovery;
  {
    // The bus is there, the daemon isn't yet.
    Waitable<Outcome> outcomes;
    // The inner scope destroys this advertiser before the daemon starts, so it can't compete later
    // for the name "Studio".
    auto advertiser = discovery.makeAdvertiser();
    advertiser->start(studio(), recordInto(outcomes));
    ASSERT_TRUE(outcomes.waitFor(1, 5s));
    EXPECT_EQ(outcomes.at(0), Outcome::daemonUnavailable);
  }

  // Declared after bus and therefore destroyed first: the daemon stops while its bus is still
  // there.
  Child daemon{spawn({"/usr/sbin/avahi-daemon", "-f", (dir / "avahi.conf").string(), "--no-drop-root",
                      "--no-chroot", "--no-rlimits", "--no-proc-title"})};
  ASSERT_GT(daemon.pid, 0);

  Waitable<Outcome> outcomes;
  std::unique_ptr<session::ServiceAdvertiser> advertiser;
  // The daemon needs time to appear on the bus, and until then a start ends in daemonUnavailable.
  // Each attempt clears the outcomes, so that at(0) belongs to it, and uses a fresh advertiser.
  // Any other outcome ends the loop, so a collision is not retried but fails the check below.
  for (int attempt = 0; attempt < 50; ++attempt) {
    outcomes.clear();
    advertiser = discovery.makeAdvertiser();
    advertiser->start(studio(), recordInto(outcomes));
    ASSERT_TRUE(outcomes.waitFor(1, 10s));
    if (outcomes.at(0) != Outcome::daemonUnavailable) break;
    advertiser->cancel();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(outcomes.at(0), Outcome::established);

  // The record as another program on the network sees it, keys in order.
  auto browsed = output("timeout 10 /usr/bin/avahi-browse -rtp _sorvell._tcp 2>&1");
  EXPECT_NE(browsed.find("\"name=Studio\" \"model=Precision 5570\" \"ver=2\" "
                         "\"id=6F1C2A9E-0B7D-4E55-9C3A-1D2E3F405162\""),
            std::string::npos)
      << browsed;
  // The parsable output separates fields with semicolons, so this matches a whole field and not
  // digits inside another one.
  EXPECT_NE(browsed.find(";53511;"), std::string::npos) << browsed;

  // Our own browser finds it with its TXT record.
  Waitable<std::vector<session::BrowseResult>> results;
  auto browser = discovery.makeBrowser();
  browser->start("_sorvell._tcp", "", {[&](std::vector<session::BrowseResult> r) { results.push(std::move(r)); },
                                       [](std::string) {}});
  ASSERT_TRUE(results.waitFor(1));
  {
    // Held for the whole block because found refers into items, and a push from the browser's
    // thread could move them.
    std::lock_guard lock(results.mutex);
    ASSERT_FALSE(results.items.back().empty());
    const auto& found = results.items.back().front();
    EXPECT_EQ(found.name, "Studio");
    ASSERT_TRUE(found.txt);
    EXPECT_EQ(found.txt->entries(), studio().txt.entries());
  }
  browser->cancel();

  // A second registration of the same name collides.
  Waitable<Outcome> second;
  // The first advertiser must still be registered here. The rival differs only in its port, so the
  // name alone causes the collision.
  auto rival = discovery.makeAdvertiser();
  auto other = studio();
  other.port = 53512;
  rival->start(other, recordInto(second));
  ASSERT_TRUE(second.waitFor(1));
  EXPECT_EQ(second.at(0), Outcome::nameCollision);
  rival->cancel();
  advertiser->cancel();

  // The whole listener on every address of the namespace: ready once the
  // advertisement stands, one socket for both families, and a peer on the
  // namespace's own subnet is lan while loopback stays remote.
  {
    boost::asio::io_context net;
    // Keeps run() from returning while no connection is under way.
    auto guard = boost::asio::make_work_guard(net);
    // Runs net on one thread. finish() may be called twice, as joinable() is false after the first
    // join, and the destructor calls it for tests that leave early.
    struct Runner {
      boost::asio::io_context& io;
      // The thread starts during construction and uses io at once, so io has to be declared before
      // it.
      std::thread thread{[this] { io.run(); }};
      void finish() {
        io.stop();
        if (thread.joinable()) thread.join();
      }
      ~Runner() { finish(); }
    } runner{net};
    platform::SystemTimers timers;
    auto lanGate = pairing::PreAuthGate::make(8, 10s, timers, net.get_executor());
    auto internetGate = pairing::PreAuthGate::make(4, 10s, timers, net.get_executor());
    Waitable<protocol::LinkClass> classes;
    // Has no lock, so touch it only on net's single thread; the cleanup below is posted there for
    // this reason.
    std::vector<std::shared_ptr<pairing::PreAuthGate::Ticket>> tickets;
    auto incoming = session::IncomingConnections::make(
        {net.get_executor(), interfaces, lanGate, internetGate,
         [&](auto ticket, auto link, auto) {
           tickets.push_back(ticket);
           classes.push(link->linkClass());
         },
         nullptr});
    session::AsioListenerFactory factory(net.get_executor(), discovery, {0, std::nullopt});
    auto made = factory.makeListener();
    ASSERT_TRUE(made);
    auto listener = std::move(*made);
    Waitable<session::ListenerState::Kind> states;
    auto registration = studio();
    registration.name = "StudioListener";
    listener->setService(registration);
    listener->setStateHandler([&](session::ListenerState s) { states.push(s.kind); });
    listener->setNewConnectionHandler([&](boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer) {
      // Hops to net's thread whichever thread the listener calls from. The socket sits behind a
      // shared_ptr because a captured socket would be const in this lambda and could not be moved
      // out.
      boost::asio::post(net, [&, s = std::make_shared<boost::asio::ip::tcp::socket>(std::move(socket)), peer] {
        incoming->listenerConnection(std::move(*s), peer);
      });
    });
    listener->start();
    // Only the second state is checked; it has to be ready.
    ASSERT_TRUE(states.waitFor(2));
    EXPECT_EQ(states.at(1), session::ListenerState::Kind::ready);
    // The test doesn't know the port, so it takes it from the advertisement: '=' marks resolved
    // lines, and the ninth field is the port.
    auto port = output("timeout 10 /usr/bin/avahi-browse -rtp _sorvell._tcp 2>/dev/null | grep ';StudioListener;' | grep '^=' | "
                       "cut -d';' -f9 | head -n1");
    ASSERT_FALSE(port.empty());
    // stoi stops at the trailing newline, but throws on empty text, hence the assertion before it.
    auto portNumber = static_cast<std::uint16_t>(std::stoi(port));
    boost::asio::io_context client;
    std::vector<boost::asio::ip::tcp::socket> phones;
    for (const char* from : {"127.0.0.1", "::1", "10.77.0.1"}) {
      auto address = boost::asio::ip::make_address(from);
      phones.emplace_back(client);
      phones.back().connect({address, portNumber});
    }
    ASSERT_TRUE(classes.waitFor(3));
    {
      std::lock_guard lock(classes.mutex);
      EXPECT_EQ(std::count(classes.items.begin(), classes.items.end(), protocol::LinkClass::remote), 2);
      EXPECT_EQ(std::count(classes.items.begin(), classes.items.end(), protocol::LinkClass::lan), 1);
    }
    listener->cancel();
    // The tickets, incoming and the listener are let go on the thread that runs their handlers.
    // The wait must come before finish(): once the context is stopped, the posted cleanup might
    // never run and the wait would hang.
    std::promise<void> cleaned;
    boost::asio::post(net, [&] {
      for (auto& t : tickets) t->release();
      tickets.clear();
      incoming.reset();
      listener.reset();
      cleaned.set_value();
    });
    cleaned.get_future().wait();
    runner.finish();
  }
}

// Runs twice. The outer run makes the folder, sets the mark and starts this same binary under
// unshare; the inner run finds the mark and does the real work. The outer result is the inner exit
// code, and as a skipped test also exits with 0, a skip inside passes here.
TEST(AvahiNamespace, AdvertisesBrowsesAndCollidesInsideItsOwnNetwork) {
  if (const char* inside = std::getenv(insideMark); inside && *inside) {
    insideNamespace();
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (auto missing = toolsMissing(); !missing.empty()) GTEST_SKIP() << "missing " << missing;
  auto dir = fs::temp_directory_path() / ("sorvell-avahi-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv(insideMark, dir.c_str(), 1);
  // Resolved now because inside the shell /proc/self/exe would name the shell. The path is passed
  // as the script's $0.
  auto self = fs::read_symlink("/proc/self/exe").string();
  // A namespace of its own for the network and the mounts, so the daemon's
  // run folder is private too.
  int status = runAndWait({"/usr/bin/unshare", "--net", "--mount", "--", "/bin/sh", "-c",
                           "mount -t tmpfs tmpfs /run && exec \"$0\" --gtest_filter=AvahiNamespace.*", self});
  ::unsetenv(insideMark);
  // The inner run has ended by now, and with it its use of the folder.
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << "the run inside the namespace failed";
}

}  // namespace
