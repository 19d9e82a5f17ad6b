#include "x11_input/x11_input_fixture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace x11input_test {

Child Child::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::optional<std::string>& input, bool captureOutput) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (input && ::pipe2(in, O_CLOEXEC) != 0) return {};
  if (captureOutput && ::pipe2(out, O_CLOEXEC) != 0) return {};
  Child child;
  child.pid_ = ::fork();
  if (child.pid_ == 0) {
    if (input) ::dup2(in[0], 0);
    if (captureOutput) ::dup2(out[1], 1);
    int devnull = ::open("/dev/null", O_RDWR);
    if (!input) ::dup2(devnull, 0);
    if (!captureOutput) ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (input) {
    ::close(in[0]);
    [[maybe_unused]] auto n = ::write(in[1], input->data(), input->size());
    ::close(in[1]);
  }
  if (captureOutput) {
    ::close(out[1]);
    child.out_ = out[0];
  }
  return child;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), out_(other.out_) {
  other.pid_ = -1;
  other.out_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    out_ = other.out_;
    other.pid_ = -1;
    other.out_ = -1;
  }
  return *this;
}

Child::~Child() { stop(); }

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
}

std::string Child::output() {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while (out_ >= 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

std::string Child::readLine() {
  std::string line;
  char c = 0;
  while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::optional<std::string>& input, std::string* output) {
  auto child = Child::start(argv, env, input, output != nullptr);
  if (output) *output = child.output();
  return child.wait();
}

Xvfb::Xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 3);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1440x900x24", "+extension", "RANDR", "+extension",
             "XTEST", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c = 0;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  pid_ = pid;
  if (!number.empty()) name_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

namespace {

Atom atomOf(Display* d, const char* name) { return XInternAtom(d, name, False); }

}  // namespace

Probe::Probe(const std::string& name, bool actAsWindowManager)
    : display_(XOpenDisplay(name.c_str())), windowManager_(actAsWindowManager) {
  if (!display_) return;
  Display* d = display_;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1440, 900, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(d, window_);
  XEvent event;
  do XNextEvent(d, &event);
  while (event.type != MapNotify);
  XSetInputFocus(d, window_, RevertToParent, CurrentTime);
  if (windowManager_) XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);
}

Probe::~Probe() {
  if (display_) XCloseDisplay(display_);
}

std::vector<ProbeEvent> Probe::collectUntil(const std::function<bool(const std::vector<ProbeEvent>&)>& done,
                                            std::chrono::milliseconds timeout) {
  std::vector<ProbeEvent> events;
  Display* d = display_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(events)) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      ProbeEvent p{};
      switch (e.type) {
        case ButtonPress:
        case ButtonRelease:
          p.kind = e.type == ButtonPress ? ProbeEvent::Kind::buttonPress : ProbeEvent::Kind::buttonRelease;
          p.x = e.xbutton.x_root;
          p.y = e.xbutton.y_root;
          p.detail = e.xbutton.button;
          events.push_back(p);
          break;
        case KeyPress:
        case KeyRelease: {
          p.kind = e.type == KeyPress ? ProbeEvent::Kind::keyPress : ProbeEvent::Kind::keyRelease;
          p.detail = e.xkey.keycode;
          char buffer[32];
          KeySym sym = NoSymbol;
          const int n = XLookupString(&e.xkey, buffer, sizeof buffer, &sym, nullptr);
          p.keysym = sym;
          if (n > 0) p.text.assign(buffer, static_cast<std::size_t>(n));
          events.push_back(p);
          break;
        }
        case MappingNotify:
          XRefreshKeyboardMapping(&e.xmapping);
          break;
        case ClientMessage: {
          p.kind = ProbeEvent::Kind::clientMessage;
          p.window = e.xclient.window;
          if (char* n = XGetAtomName(d, e.xclient.message_type)) {
            p.messageType = n;
            XFree(n);
          }
          if (windowManager_ && p.messageType == "_NET_ACTIVE_WINDOW") {
            for (auto client : clients_)
              if (client == p.window) setActive(p.window);
          }
          events.push_back(p);
          break;
        }
        default:
          break;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 20)));
  }
  return events;
}

std::vector<ProbeEvent> Probe::collect(std::chrono::milliseconds span) {
  return collectUntil([](const auto&) { return false; }, span);
}

unsigned long Probe::addClient(const std::string& windowClass, std::uint32_t iconWidth, std::uint32_t iconHeight,
                               std::uint32_t argb) {
  Display* d = display_;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XClassHint hint;
  std::string name = windowClass;
  hint.res_name = name.data();
  hint.res_class = name.data();
  XSetClassHint(d, w, &hint);
  if (iconWidth > 0) {
    std::vector<long> icon{static_cast<long>(iconWidth), static_cast<long>(iconHeight)};
    icon.insert(icon.end(), static_cast<std::size_t>(iconWidth) * iconHeight, static_cast<long>(argb));
    XChangeProperty(d, w, atomOf(d, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  }
  clients_.push_back(w);
  publishClients();
  return w;
}

void Probe::publishClients() {
  Display* d = display_;
  std::vector<long> list(clients_.begin(), clients_.end());
  XChangeProperty(d, DefaultRootWindow(d), atomOf(d, "_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
  XSync(d, False);
}

void Probe::setActive(unsigned long window) {
  Display* d = display_;
  long value = static_cast<long>(window);
  XChangeProperty(d, DefaultRootWindow(d), atomOf(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
  XSync(d, False);
}

}  // namespace x11input_test
