/*
 * Publishes and browses DNS-SD services through Avahi's client library. The advertiser and the
 * browser each own a Connection; once its client reports a running daemon, the callback creates
 * the entry group or the service browser, and later callbacks report through the handlers. Avahi
 * objects and results belong to the poll thread, while a mutex guards the flags shared with start
 * and cancel. Handlers are copied under that mutex and called outside it. Cancelling joins the
 * poll thread, so a handler must not cancel from within its own call on that thread.
 */
#include "platform/linux/avahi/avahi_discovery.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace platform::avahi {

// The list links only forwards, from the record's last string to its first, so the nodes are
// collected and then walked backwards to set the keys in the record's own order. A null list gives
// an empty record.
session::TxtRecord txtRecordFromList(AvahiStringList* txt) {
  std::vector<AvahiStringList*> items;
  for (auto* item = txt; item; item = avahi_string_list_get_next(item)) items.push_back(item);
  session::TxtRecord record;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    char* key = nullptr;
    char* value = nullptr;
    std::size_t size = 0;
    if (avahi_string_list_get_pair(*it, &key, &value, &size) < 0) continue;
    // The size is passed along because a TXT value may contain zero bytes, at which a plain C
    // string would end.
    record.set(key ? key : "", value ? std::string(value, size) : std::string());
    // The pair call allocates copies of key and value for its caller, so both are released here
    // with Avahi's own function.
    avahi_free(key);
    avahi_free(value);
  }
  return record;
}

namespace {

std::string errorText(int error) { return std::string("avahi: ") + avahi_strerror(error); }

std::string clientErrorText(AvahiClient* client) { return errorText(avahi_client_errno(client)); }

// A client and the thread that serves it. Its callbacks run on that thread;
// stop() joins it, after which nothing runs.
class Connection {
 public:
  // Covers an owner that never called stop; a second stop finds null pointers and does nothing.
  ~Connection() { stop(); }

  // False (with the reason) when the poll or the client can't be made, for
  // example without a running daemon.
  bool open(AvahiClientCallback callback, void* userdata, std::string& why) {
    // Held for the whole of open, so a stop from another thread waits until the client and its
    // thread are complete and then takes both down. A callback that runs inside avahi_client_new
    // must not call stop, because this mutex is not recursive.
    std::lock_guard lock(mutex_);
    // A cancel can arrive after the owner's start has released its own lock but before this call.
    // The flag makes the late open refuse, where it would otherwise start a thread after the
    // cancel had returned.
    if (closed_) {
      why = "avahi: cancelled";
      return false;
    }
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
      why = "avahi: no threaded poll";
      return false;
    }
    int error = 0;
    // The callback may run inside avahi_client_new already, on this thread;
    // the poll thread is not running yet, so that is safe.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), callback, userdata, &error);
    // No client flags were given, so a missing daemon makes the creation fail here instead of
    // leaving a client that waits for one.
    if (!client_) {
      why = errorText(error);
      return false;
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
      why = "avahi: the poll thread didn't start";
      return false;
    }
    // Tells stop that there is a thread to join. After a failure above it stays false, and the
    // owner's call to stop frees whatever was already made.
    started_ = true;
    return true;
  }

  // Never on the poll thread. Once stopped, the connection stays closed.
  void stop() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The order matters: joining first means no callback can use the client while it is freed, and
    // the poll goes last because the client still has its watches registered there.
    if (poll_ && started_) avahi_threaded_poll_stop(poll_);
    started_ = false;
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    if (poll_) avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool started_ = false;
};

// Publishes one registration, one time: a second start, or a start after cancel, does nothing.
class AvahiAdvertiser final : public session::ServiceAdvertiser {
 public:
  // The callbacks hold a raw pointer to this object, so the thread is joined before any member is
  // destroyed.
  ~AvahiAdvertiser() override { cancel(); }

  void start(session::ServiceRegistration registration, Handlers handlers) override {
    {
      std::lock_guard lock(mutex_);
      if (started_ || cancelled_) return;
      started_ = true;
      // Stored before open, since the client callback may read the registration before open has
      // returned.
      registration_ = std::move(registration);
      handlers_ = std::move(handlers);
    }
    std::string why;
    if (!connection_.open(&AvahiAdvertiser::clientChanged, this, why)) {
      // Stopped before the report, so no callback runs beside it. If open refused because of a
      // cancel, cancelled_ is already set and fail stays silent.
      connection_.stop();
      fail(session::AdvertiserFailure::daemonUnavailable, why);
    }
  }

  void cancel() override {
    {
      std::lock_guard lock(mutex_);
      // Set before the join, so a callback that has not yet picked up its handler finds the flag
      // and says nothing. One that has is waited for by stop.
      cancelled_ = true;
    }
    connection_.stop();  // the group goes with the client
    // Cleared only after the join, when the poll thread can no longer read it.
    group_ = nullptr;
  }

 private:
  static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto self = static_cast<AvahiAdvertiser*>(userdata);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        // Uses the client passed in, because during avahi_client_new the Connection has not stored
        // its own pointer yet.
        self->registerService(client);
        break;
      case AVAHI_CLIENT_S_COLLISION:
        self->fail(session::AdvertiserFailure::nameCollision, "avahi: host name collision");
        break;
      case AVAHI_CLIENT_FAILURE:
        self->fail(session::AdvertiserFailure::daemonUnavailable, clientErrorText(client));
        break;
      default:
        break;
    }
  }

  // A successful commit only submits the service; whether the name was accepted on the network is
  // reported here later.
  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto self = static_cast<AvahiAdvertiser*>(userdata);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->established();
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        self->fail(session::AdvertiserFailure::nameCollision, "avahi: service name collision");
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->fail(session::AdvertiserFailure::other, clientErrorText(avahi_entry_group_get_client(group)));
        break;
      default:
        break;
    }
  }

  // Poll thread (or inside avahi_client_new).
  void registerService(AvahiClient* client) {
    // The running state may be reported more than once; the existing group is kept, so the service
    // is added a single time.
    if (group_) return;
    group_ = avahi_entry_group_new(client, &AvahiAdvertiser::groupChanged, this);
    if (!group_) {
      fail(session::AdvertiserFailure::other, clientErrorText(client));
      return;
    }
    // The daemon puts the list's head last on the wire, so the record is
    // built back to front to keep the keys in the order they were set.
    AvahiStringList* txt = nullptr;
    const auto& entries = registration_.txt.entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
    // Published on all interfaces and protocols. A null domain lets the daemon choose its default,
    // and the null host stands for this machine's own name.
    int result = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), registration_.name.c_str(),
        registration_.type.c_str(), registration_.domain.empty() ? nullptr : registration_.domain.c_str(), nullptr,
        registration_.port, txt);
    // The list remains ours after the add call, successful or not. The commit follows only a
    // successful add.
    avahi_string_list_free(txt);
    if (result >= 0) result = avahi_entry_group_commit(group_);
    // A name already taken on this host can fail right here, while a conflict with another host
    // arrives through groupChanged. Both end as nameCollision.
    if (result < 0)
      fail(result == AVAHI_ERR_COLLISION ? session::AdvertiserFailure::nameCollision
                                         : session::AdvertiserFailure::other,
           errorText(result));
  }

  // Leaves finished_ unset, so a failure after publication, such as the daemon going away, is
  // still reported.
  void established() {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_ || finished_) return;
      handler = handlers_.established;
    }
    if (handler) handler();
  }

  // Reports the first failure only.
  void fail(session::AdvertiserFailure failure, std::string why) {
    std::function<void(session::AdvertiserFailure, std::string)> handler;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_ || finished_) return;
      // Set under the same lock as the check, so failures from start's thread and from the poll
      // thread lead to one call between them.
      finished_ = true;
      handler = handlers_.failed;
    }
    if (handler) handler(failure, std::move(why));
  }

  std::mutex mutex_;
  bool started_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  Handlers handlers_;
  session::ServiceRegistration registration_;
  Connection connection_;
  AvahiEntryGroup* group_ = nullptr;  // poll thread
};

// Keeps the services resolved so far and hands on the whole list after each change, not the
// difference.
class AvahiBrowser final : public session::ServiceBrowser {
 public:
  ~AvahiBrowser() override { cancel(); }

  void start(std::string type, std::string domain, Handlers handlers) override {
    {
      std::lock_guard lock(mutex_);
      if (started_ || cancelled_) return;
      started_ = true;
      type_ = std::move(type);
      domain_ = std::move(domain);
      handlers_ = std::move(handlers);
    }
    std::string why;
    if (!connection_.open(&AvahiBrowser::clientChanged, this, why)) {
      // As in the advertiser, the thread is gone before the failure is reported, and a cancelled
      // start reports nothing.
      connection_.stop();
      fail(why);
    }
  }

  void cancel() override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    connection_.stop();  // browsers and resolvers go with the client
    browser_ = nullptr;
  }

 private:
  static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto self = static_cast<AvahiBrowser*>(userdata);
    // Browsing publishes nothing under the host's name, so a host name collision is not a failure
    // here, unlike for the advertiser.
    if (state == AVAHI_CLIENT_S_RUNNING) {
      self->browse(client);
    } else if (state == AVAHI_CLIENT_FAILURE) {
      self->fail(clientErrorText(client));
    }
  }

  void browse(AvahiClient* client) {
    // Keeps a repeated running state from creating a second browser, which would announce each
    // service again.
    if (browser_) return;
    browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                         domain_.empty() ? nullptr : domain_.c_str(), AvahiLookupFlags(0),
                                         &AvahiBrowser::browsed, this);
    if (!browser_) fail(clientErrorText(client));
  }

  static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                      AvahiLookupResultFlags, void* userdata) {
    auto self = static_cast<AvahiBrowser*>(userdata);
    switch (event) {
      // A browse event carries no TXT data, so a service enters the results only when its resolver
      // answers, on the interface and protocol where it was seen.
      case AVAHI_BROWSER_NEW:
        // The resolver frees itself once it answered; any left over go
        // with the client.
        avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type,
                                   domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &AvahiBrowser::resolved, self);
        break;
      case AVAHI_BROWSER_REMOVE:
        self->remove(name ? name : "");
        break;
      case AVAHI_BROWSER_FAILURE:
        self->fail(clientErrorText(avahi_service_browser_get_client(browser)));
        break;
      default:
        break;
    }
  }

  // Ends the resolver after one event. A failed resolve adds nothing to the results, but the
  // resolver is freed all the same.
  static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                       const char* name, const char*, const char*, const char*, const AvahiAddress*, uint16_t,
                       AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto self = static_cast<AvahiBrowser*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND) {
      // The TXT part starts as none, which keeps an answer without TXT data distinct from a record
      // that has no keys.
      session::BrowseResult result{name ? name : "", std::nullopt};
      if (txt) {
        auto record = txtRecordFromList(txt);
        result.txt = std::move(record);
      }
      self->add(std::move(result));
    }
    avahi_service_resolver_free(resolver);
  }

  // Poll thread.
  void add(session::BrowseResult result) {
    results_.push_back(std::move(result));
    changed();
  }
  void remove(const std::string& name) {
    auto end = std::remove_if(results_.begin(), results_.end(), [&](const auto& r) { return r.name == name; });
    // A service that was never resolved is not in the list, so its removal causes no report.
    if (end == results_.end()) return;
    results_.erase(end, results_.end());
    changed();
  }

  void changed() {
    std::function<void(std::vector<session::BrowseResult>)> handler;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_ || failed_) return;
      handler = handlers_.resultsChanged;
    }
    // results_ is read without the lock because only the poll thread touches it; the handler takes
    // its vector by value and so gets its own copy.
    if (handler) handler(results_);
  }

  void fail(std::string why) {
    std::function<void(std::string)> handler;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_ || failed_) return;
      // Silences changed as well: after a failure no further results are delivered.
      failed_ = true;
      handler = handlers_.failed;
    }
    if (handler) handler(std::move(why));
  }

  std::mutex mutex_;
  bool started_ = false;
  bool cancelled_ = false;
  bool failed_ = false;
  Handlers handlers_;
  std::string type_;
  std::string domain_;
  Connection connection_;
  AvahiServiceBrowser* browser_ = nullptr;          // poll thread
  std::vector<session::BrowseResult> results_;     // poll thread
};

}  // namespace

// Creating the object contacts nothing; the connection to the daemon is made in start.
std::unique_ptr<session::ServiceAdvertiser> AvahiDiscovery::makeAdvertiser() {
  return std::make_unique<AvahiAdvertiser>();
}

std::unique_ptr<session::ServiceBrowser> AvahiDiscovery::makeBrowser() { return std::make_unique<AvahiBrowser>(); }

}  // namespace platform::avahi
