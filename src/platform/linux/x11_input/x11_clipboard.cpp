/*
 * Serves the clipboard from a worker thread that alone uses the X connection once open has started
 * it. Callers queue Read and Write commands under a lock and signal an eventfd; run wakes for that
 * or for X events, handles the events, then works through the commands in order. Results of reads
 * go back through post. Apart from the queue, threads share only the change counter, the stop flag
 * and the eventfd. Destruction joins the worker before the connection is closed.
 */
#include "platform/linux/x11_input/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/executor.hpp"
#include "platform/linux/x11_input/x11_input_support.hpp"
#include "platform/log.hpp"

namespace platform::x11input {

std::optional<std::string> selectionText(bool incremental, int format, const unsigned char* data, unsigned long items,
                                         unsigned long after, std::size_t limit) {
  // Text that didn't arrive whole (`after` not zero) is refused rather than cut short.
  if (incremental || format != 8 || after != 0 || !data || items > limit) return std::nullopt;
  std::string value(reinterpret_cast<const char*>(data), items);
  if (!isValidUTF8(value)) return std::nullopt;
  return value;
}

struct X11Clipboard::Impl {
  struct Read {
    std::function<void(std::optional<std::string>)> done;
  };
  struct Write {
    std::string text;
  };
  using Command = std::variant<Read, Write>;

  Display* display = nullptr;
  Window window = 0;
  int fixesEventBase = 0;
  Atom clipboard = 0, utf8 = 0, targets = 0, textAtom = 0, textPlain = 0, incr = 0, property = 0;
  Post post;
  int wakeFd = -1;
  // Raised from two threads: by writeText on the caller's and by dispatch on the worker.
  std::atomic<std::int64_t> count{0};
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::deque<Command> commands;
  std::optional<std::string> ownText;  // thread only
  std::thread thread;

  // Also cleans up after an open that failed halfway, hence the checks. The flag is set before the
  // wake so that the woken loop sees it, and the join comes first because the worker still uses
  // the connection and the eventfd.
  ~Impl() {
    if (thread.joinable()) {
      stopping = true;
      wake();
      thread.join();
    }
    if (display) closeDisplay(display);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // An eventfd adds up what is written, so several wakes may end in one wake-up. That is enough,
  // since run takes the whole queue each time.
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
  }

  void run() {
    platform::setCurrentThreadName("clipboard");
    while (!stopping) {
      // A connection whose server went away reads as always ready; only the
      // wake-ups are waited for then.
      const bool lost = serverLost(display);
      waitReadable(lost ? nullptr : display, wakeFd, 1000);
      std::uint64_t value = 0;
      // Resets the eventfd, which would otherwise stay readable and keep the loop spinning. It is
      // non-blocking, so this returns at once when something else ended the wait.
      [[maybe_unused]] auto n = ::read(wakeFd, &value, sizeof value);
      // Events come before commands, so that a SelectionClear already received for an older text
      // can't wipe the text of a Write in this batch.
      dispatchPending();
      std::deque<Command> batch;
      {
        std::lock_guard guard(lock);
        // The lock covers only the swap; a read that waits for a slow owner doesn't block callers
        // that queue more.
        batch.swap(commands);
      }
      for (auto& command : batch) {
        if (auto* write = std::get_if<Write>(&command)) {
          ownText = std::move(write->text);
          XSetSelectionOwner(display, clipboard, window, CurrentTime);
          // XSetSelectionOwner reports no result, so asking for the owner is how a refusal shows.
          // The text is then dropped, as nobody will request it from this window.
          if (XGetSelectionOwner(display, clipboard) != window) {
            ownText.reset();
            platform::Logger::input().error("Couldn't take the clipboard for the phone's text");
          }
        } else if (auto* read = std::get_if<Read>(&command)) {
          auto text = readSelection();
          // On shutdown this read's done isn't called, and the rest of the batch is left undone.
          if (stopping) return;
          post([done = std::move(read->done), text = std::move(text)]() mutable { done(std::move(text)); });
        }
      }
    }
  }

  void dispatchPending() {
    // XPending counts the events that can be taken without blocking, so XNextEvent never waits
    // here. The loss is tested each time round, since handling an event may reveal it.
    while (!serverLost(display) && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      dispatch(event);
    }
  }

  void dispatch(XEvent& event) {
    // The server assigns extension event numbers at run time, hence the base. A change that leaves
    // the clipboard without an owner is counted too.
    if (event.type == fixesEventBase + XFixesSelectionNotify) {
      auto* notify = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
      // The host's own writes were counted when they were made.
      if (notify->selection == clipboard && notify->owner != window) ++count;
    } else if (event.type == SelectionRequest) {
      serve(event.xselectionrequest);
    } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
      ownText.reset();
    }
  }

  // Each request gets a reply, because the requestor waits for one; a property of None in it means
  // refused. That is the answer for an unknown target, for another selection, or when there is no
  // text to give.
  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Older clients may send no property; by convention the target's atom then names it.
    const Atom into = request.property == None ? request.target : request.property;
    if (request.selection == clipboard && ownText) {
      if (request.target == targets) {
        Atom offered[] = {targets, utf8, textAtom, textPlain};
        XChangeProperty(display, request.requestor, into, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 4);
        reply.property = into;
      } else if (request.target == utf8 || request.target == textAtom || request.target == textPlain) {
        // Both sizes are in 4-byte units, and the extended one is 0 when the server lacks big
        // requests. The 1024 bytes leave room for the request's own fields. At 65,535 units, or
        // 262,140 bytes, the longest text served is 261,115 bytes; a longer one is refused, not
        // sent in pieces.
        long maxRequest = XExtendedMaxRequestSize(display);
        if (maxRequest == 0) maxRequest = XMaxRequestSize(display);
        if (ownText->size() + 1024 < static_cast<std::size_t>(maxRequest) * 4) {
          XChangeProperty(display, request.requestor, into, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(ownText->data()),
                          static_cast<int>(ownText->size()));
          reply.property = into;
        }
      }
    }
    // Sent after the property is written, as the requestor reads it on this event.
    XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }

  std::optional<std::string> readSelection() {
    if (serverLost(display)) return std::nullopt;
    const Window owner = XGetSelectionOwner(display, clipboard);
    if (owner == None) return std::nullopt;
    // The host's own text is returned directly, without a conversion through the server.
    if (owner == window) return ownText;
    // Removes what an earlier conversion may have left, so it can't pass for the new answer.
    XDeleteProperty(display, window, property);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs);
    std::optional<XSelectionEvent> answer;
    // Events other than the answer are dispatched while waiting, so owner changes are still
    // counted and other programs still served. The deadline is fixed beforehand, so such traffic
    // doesn't extend it.
    while (!answer && !stopping && !serverLost(display)) {
      while (!answer && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionNotify && event.xselection.selection == clipboard &&
            event.xselection.requestor == window)
          answer = event.xselection;
        else
          dispatch(event);
      }
      if (answer) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        platform::Logger::input().error("The clipboard owner didn't answer in time");
        return std::nullopt;
      }
      waitReadable(display, wakeFd, static_cast<int>(left.count()));
    }
    // An owner that can't convert to UTF-8 text answers with a property of None.
    if (!answer || answer->property == None) return std::nullopt;

    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 4-byte units, one more than the limit needs: 262,145 units are 1,048,580
    // bytes. A text of exactly 1 MiB arrives whole, and one a byte longer is caught by its item
    // count.
    const long words = static_cast<long>(maxTextBytes / 4 + 1);
    if (XGetWindowProperty(display, window, property, 0, words, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success)
      return std::nullopt;
    if (type == incr) {
      platform::Logger::input().notice("Clipboard text too large to read");
      XDeleteProperty(display, window, property);
    }
    auto text = selectionText(type == incr, format, data, items, after, maxTextBytes);
    if (data) XFree(data);
    return text;
  }
};

std::unique_ptr<X11Clipboard> X11Clipboard::open(const std::optional<std::string>& displayName, Post post) {
  auto impl = std::make_unique<Impl>();
  impl->post = std::move(post);
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) return nullptr;
  impl->display = openDisplay(displayName);
  if (!impl->display) return nullptr;
  Display* d = impl->display;
  int errorBase = 0;
  if (!XFixesQueryExtension(d, &impl->fixesEventBase, &errorBase)) return nullptr;
  int major = 0, minor = 0;
  // XFixes expects the client to announce its version before it makes other requests.
  XFixesQueryVersion(d, &major, &minor);
  // Never mapped, so never seen: it exists to own the selection, receive events and hold the
  // converted text.
  impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
  impl->utf8 = XInternAtom(d, "UTF8_STRING", False);
  impl->targets = XInternAtom(d, "TARGETS", False);
  impl->textAtom = XInternAtom(d, "TEXT", False);
  impl->textPlain = XInternAtom(d, "text/plain;charset=utf-8", False);
  impl->incr = XInternAtom(d, "INCR", False);
  impl->property = XInternAtom(d, "MACTAVRIN_CLIPBOARD", False);
  XFixesSelectSelectionInput(d, impl->window, impl->clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // The calling thread's last use of the connection; from the next lines on it belongs to the
  // worker.
  XSync(d, False);
  // This pointer stays valid when the unique_ptr is moved, and ~Impl joins the thread before the
  // members go.
  auto* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Clipboard::~X11Clipboard() = default;

std::int64_t X11Clipboard::changeCount() { return impl_->count.load(); }

void X11Clipboard::readText(std::function<void(std::optional<std::string>)> done) {
  {
    std::lock_guard guard(impl_->lock);
    impl_->commands.push_back(Impl::Read{std::move(done)});
  }
  impl_->wake();
}

void X11Clipboard::writeText(std::string text) {
  // Counted on the calling thread, so changeCount includes the write as soon as this returns, even
  // before the worker has taken the selection.
  ++impl_->count;
  {
    std::lock_guard guard(impl_->lock);
    impl_->commands.push_back(Impl::Write{std::move(text)});
  }
  impl_->wake();
}

}  // namespace platform::x11input
