/*
 * Performs HTTPS requests on one thread that drives a libcurl multi handle, and answers each
 * through a completion posted to the caller's executor. A send wraps the request and its handler
 * in a transfer and queues it under the mutex; run takes the queue, configures an easy handle and
 * keeps the transfer in active until it finishes, is cancelled or the client stops. Other threads
 * only touch the guarded queues, the id counter and curl_multi_wakeup, so the transfers in
 * progress need no lock. Stopping joins the thread before the multi handle can be freed.
 */
#include "platform/linux/curl/curl_https_client.hpp"

#include <curl/curl.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/executor.hpp"

namespace platform::curl {

namespace asio = boost::asio;

namespace {

// Hands the result to the waiting coroutine on its own executor, where its
// cancellation slot is also emitted (the slot is cleared there first).
using Completion = std::function<void(HttpsResult)>;

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Codes not listed become failed. That includes CURLE_WRITE_ERROR, which onBody causes by refusing
// data; finish turns it into bodyTooLarge when the transfer's flag is set.
HttpsErrorKind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpsErrorKind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpsErrorKind::cannotFindHost;
    case CURLE_COULDNT_CONNECT: return HttpsErrorKind::cannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return HttpsErrorKind::connectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED: return HttpsErrorKind::secureConnectionFailed;
    case CURLE_FILESIZE_EXCEEDED: return HttpsErrorKind::bodyTooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS: return HttpsErrorKind::badRequest;
    case CURLE_ABORTED_BY_CALLBACK: return HttpsErrorKind::cancelled;
    default: return HttpsErrorKind::failed;
  }
}

// std::function needs a copyable target while the handler may be move-only, hence the shared
// pointer. The worker thread can call the result, because the handler itself is only posted to its
// executor.
template <typename Handler>
Completion completionFor(Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  auto executor = asio::get_associated_executor(*shared);
  return [shared, executor](HttpsResult result) {
    asio::post(executor, [shared, result = std::move(result)]() mutable {
      auto slot = asio::get_associated_cancellation_slot(*shared);
      if (slot.is_connected()) slot.clear();
      std::move (*shared)(std::move(result));
    });
  };
}

}  // namespace

struct CurlHttpsClient::Worker {
  // libcurl keeps raw pointers to this object and to its request body, so it must stay at one
  // address from prepare until its easy handle is removed; moving the owning unique_ptr leaves
  // that address alone.
  struct Transfer {
    std::uint64_t id = 0;
    HttpsRequest request;
    Completion complete;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpsResponse response;
    bool tooLarge = false;
    // The easy handle goes first because it still refers to the header list. A transfer that was
    // added to the multi handle must have been removed from it before it is destroyed.
    ~Transfer() {
      if (easy) curl_easy_cleanup(easy);
      if (headers) curl_slist_free_all(headers);
    }
  };

  explicit Worker(std::optional<std::filesystem::path> ca) : caFile(std::move(ca)) {
    initialiseOnce();
    multi = curl_multi_init();
  }
  ~Worker() { curl_multi_cleanup(multi); }

  void start(const std::shared_ptr<Worker>& self) {
    thread = std::thread([self] {
      setCurrentThreadName("https");
      self->run();
    });
  }

  // The flag is set before the wakeup so that the pass it triggers sees it; join then returns once
  // the queued and active transfers have been answered.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      // Checked under the same lock that run takes to read the flag and empty the queue: a
      // transfer is either queued in time for the last pass or still held here and answered as
      // cancelled below.
      if (!stopping) {
        incoming.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    if (transfer) {
      transfer->complete(std::unexpected(HttpsError{HttpsErrorKind::cancelled, "client stopped"}));
      return;
    }
    curl_multi_wakeup(multi);
  }

  // Only records the id, since the easy handles belong to the worker thread. An id that has
  // already finished matches nothing there and is dropped.
  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mutex);
      cancels.push_back(id);
    }
    curl_multi_wakeup(multi);
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // With a limit of 100 and 90 bytes held, a chunk of 10 is kept and one of 11 is refused whole.
    // This also covers answers that declare no length, which can't be judged in advance.
    if (t->response.body.size() + n > t->request.maxBodyBytes) {
      t->tooLarge = true;
      return 0;  // ends the transfer with a write error
    }
    t->response.body.append(data, n);
    if (t->request.onBodyBytes) t->request.onBodyBytes(n);
    return n;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      t->response.headers.clear();  // a new answer after a redirect
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    // A line "Content-Type: text/html" is stored as "content-type" and "text/html", without its
    // line ending, so lookups by name can use lower case.
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    t->response.headers.emplace_back(std::move(name), std::string(value));
    return n;
  }

  // False when the library refused the request's options.
  bool prepare(Transfer& t) {
    t.easy = curl_easy_init();
    if (!t.easy) return false;
    CURL* e = t.easy;
    bool ok = true;
    // After the first refused option the rest are skipped and ok stays false. The value goes
    // through a variadic call, so its type must be exactly what the option expects, hence 1L and
    // the explicit casts.
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_URL, t.request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A request that changes something is sent once: the library resends a
    // request whose reused connection dies before any answer, which for a
    // POST may repeat a step the server already took, so such a request
    // always opens its own connection. Nor is it carried to another address
    // by a redirect, which would hand its body and signature to that address.
    if (t.request.method == "GET") {
      set(CURLOPT_FOLLOWLOCATION, 1L);
      set(CURLOPT_MAXREDIRS, 10L);
    } else {
      set(CURLOPT_FOLLOWLOCATION, 0L);
      set(CURLOPT_FRESH_CONNECT, 1L);
    }
    set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Clearing CURLOPT_CAPATH as well keeps libcurl's default certificate directory from adding
    // authorities beyond those in caFile.
    if (caFile) {
      set(CURLOPT_CAINFO, caFile->c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_NOSIGNAL, 1L);
    if (t.request.freshConnection) {
      set(CURLOPT_FRESH_CONNECT, 1L);
      set(CURLOPT_FORBID_REUSE, 1L);
    }
    set(CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(1, t.request.timeout.count())));
    set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.request.maxBodyBytes));
    set(CURLOPT_WRITEFUNCTION, &Worker::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &Worker::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    // CURLOPT_POSTFIELDS doesn't copy the body, so it is sent from the transfer's own request. The
    // explicit size lets it contain zero bytes.
    if (t.request.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
      set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.request.body.size()));
      set(CURLOPT_POSTFIELDS, t.request.body.c_str());
    }
    for (const auto& [name, value] : t.request.headers) {
      auto line = name + ": " + value;
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    // No "Expect: 100-continue" wait on small bodies.
    t.headers = curl_slist_append(t.headers, "Expect:");
    set(CURLOPT_HTTPHEADER, t.headers);
    return ok;
  }

  void finish(CURL* easy, CURLcode code) {
    auto found = active.find(easy);
    if (found == active.end()) return;
    auto transfer = std::move(found->second);
    active.erase(found);
    curl_multi_remove_handle(multi, easy);
    if (code == CURLE_OK) {
      // CURLE_OK means an HTTP answer arrived, whatever its status: a 404 is delivered as a
      // response, not as an error.
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      transfer->response.status = int(status);
      transfer->complete(std::move(transfer->response));
      return;
    }
    HttpsError error{kindOf(code), curl_easy_strerror(code)};
    if (code == CURLE_WRITE_ERROR && transfer->tooLarge) error.kind = HttpsErrorKind::bodyTooLarge;
    transfer->complete(std::unexpected(std::move(error)));
  }

  void run() {
    while (true) {
      std::deque<std::unique_ptr<Transfer>> added;
      std::vector<std::uint64_t> cancelled;
      bool ending = false;
      {
        std::lock_guard lock(mutex);
        added.swap(incoming);
        cancelled.swap(cancels);
        ending = stopping;
      }
      // Additions go before cancellations: a request sent and cancelled between two passes is then
      // already in active when its id is looked up.
      for (auto& transfer : added) {
        if (!prepare(*transfer)) {
          transfer->complete(std::unexpected(HttpsError{HttpsErrorKind::badRequest, "request refused by the library"}));
          continue;
        }
        CURL* easy = transfer->easy;
        curl_multi_add_handle(multi, easy);
        active.emplace(easy, std::move(transfer));
      }
      for (auto id : cancelled) {
        for (auto it = active.begin(); it != active.end(); ++it) {
          if (it->second->id != id) continue;
          auto transfer = std::move(it->second);
          curl_multi_remove_handle(multi, it->first);
          active.erase(it);
          transfer->complete(std::unexpected(HttpsError{HttpsErrorKind::cancelled, "cancelled"}));
          break;
        }
      }
      // incoming was emptied under the lock that showed stopping, and submit queues nothing after
      // that, so active holds all that is still unanswered.
      if (ending) {
        for (auto& [easy, transfer] : active) {
          curl_multi_remove_handle(multi, easy);
          transfer->complete(std::unexpected(HttpsError{HttpsErrorKind::cancelled, "client stopped"}));
        }
        active.clear();
        return;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      // Handle and result are passed by value, because finish removes the handle and the message
      // doesn't survive that.
      while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      // Sleeps until a socket is ready, a libcurl timer is due, a wakeup comes or a second passes.
      // A wakeup sent before the call isn't lost: it makes this return at once.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  std::optional<std::filesystem::path> caFile;
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mutex;
  // This queue, cancels and stopping are guarded by mutex.
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::vector<std::uint64_t> cancels;
  bool stopping = false;
  // Used by the worker thread alone, so without the lock.
  std::map<CURL*, std::unique_ptr<Transfer>> active;
  std::atomic<std::uint64_t> nextId{1};
};

CurlHttpsClient::CurlHttpsClient() : CurlHttpsClient(std::nullopt) {}

CurlHttpsClient::CurlHttpsClient(std::optional<std::filesystem::path> caFile)
    : worker_(std::make_shared<Worker>(std::move(caFile))) {
  worker_->start(worker_);
}

std::shared_ptr<CurlHttpsClient> CurlHttpsClient::trustingOnly(const std::filesystem::path& caFile) {
  return std::shared_ptr<CurlHttpsClient>(new CurlHttpsClient(caFile));
}

CurlHttpsClient::~CurlHttpsClient() { worker_->stop(); }

namespace {

// The initiation of one request, as a named type: the request travels as an
// initiation argument, never as a capture inside a coroutine's expression.
struct SendInitiation {
  std::shared_ptr<CurlHttpsClient::Worker> worker;
  template <typename Handler>
  void operator()(Handler handler, HttpsRequest request) const {
    auto transfer = std::make_unique<CurlHttpsClient::Worker::Transfer>();
    transfer->id = worker->nextId++;
    transfer->request = std::move(request);
    // Read before the handler is moved into the completion.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      // The weak pointer keeps a slot that outlives the request from holding on to the worker.
      slot.assign([weak = std::weak_ptr<CurlHttpsClient::Worker>(worker), id = transfer->id](asio::cancellation_type) {
        if (auto w = weak.lock()) w->cancel(id);
      });
    }
    transfer->complete = completionFor(std::move(handler));
    worker->submit(std::move(transfer));
  }
};

}  // namespace

// The initiation carries its own share of the worker, so a request awaited after the client is
// gone still gets an answer, the cancelled one from submit.
asio::awaitable<HttpsResult> CurlHttpsClient::send(HttpsRequest request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpsResult)>(SendInitiation{worker_},
                                                                                 asio::use_awaitable, std::move(request));
}

}  // namespace platform::curl
