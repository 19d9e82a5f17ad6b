#include "platform/file_watch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <limits.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

// Everything that can change what a name in the folder reads as. IN_MODIFY
// too: a writer in place may read back, or stall, before it closes.
constexpr std::uint32_t folderMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                     IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder above: only its own move or removal changes the path below it.
constexpr std::uint32_t aboveMask = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t watchFlags = IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
// Beyond this many files a process's caches are not small; the rest look
// at their files.
constexpr std::size_t maxNodes = 4096;

std::string_view parentOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == 0 || slash == std::string_view::npos) return "/";
  return path.substr(0, slash);
}

std::string_view baseOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// Absolute, with no empty, "." or ".." component and no trailing slash:
// the kernel's walk and ours then name the same folders.
bool plainAbsolute(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool isSymlink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Bumped in a child made by fork(): the child's copy of a queue is the same
// queue as its parent's, and events it read would be lost to the parent.
std::atomic<unsigned> forks{0};

}  // namespace

struct FileWatch::Node {
  std::string path;
  std::uint64_t version = 0;
  bool resolved = false;
  // Registered under this watch and name: the file's own name in its
  // folder, or, while a folder on the way is missing, that folder's name in
  // the nearest one there is.
  int wd = -1;
  std::string name;
};

namespace {
// The innermost Moment of the calling thread.
thread_local FileWatch::Moment* currentMoment = nullptr;
}  // namespace

struct FileWatch::State {
  std::mutex lock;
  int fd = -1;
  // Bumped by every stamp and every write of this process: a Moment's
  // read of the queue serves its thread only while this stays the same.
  std::atomic<std::uint64_t> epoch{0};
  std::uint64_t reads = 0;
  bool notification = false;
  unsigned forksSeen = forks.load();
  std::map<std::string, std::unique_ptr<Node>, std::less<>> nodes;
  // The kernel's host name changes with no file: its sysctl file tells of
  // a change through poll (as urgent data), so it is asked together with
  // the queue, in one epoll set, and a look at both is one call.
  int poll = -1;
  int hostNameFd = -1;
  Node hostName;
  using Names = std::map<std::string, std::vector<Node*>, std::less<>>;
  std::unordered_map<int, Names> folders;

  void changedEverything() {
    for (auto& [path, node] : nodes) {
      ++node->version;
      node->resolved = false;
    }
    ++hostName.version;
  }

  void closeAll() {
    for (int* each : {&poll, &hostNameFd, &fd}) {
      if (*each >= 0) ::close(*each);
      *each = -1;
    }
  }

  // The queue, and beside it the host name's file where there is one.
  void openQueue() {
    fd = notification ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    hostName.resolved = false;
    if (fd < 0) return;
    poll = ::epoll_create1(EPOLL_CLOEXEC);
    if (poll < 0) return;
    epoll_event queue{};
    queue.events = EPOLLIN;
    queue.data.fd = fd;
    if (::epoll_ctl(poll, EPOLL_CTL_ADD, fd, &queue) != 0) {
      ::close(poll);
      poll = -1;
      return;
    }
    hostNameFd = ::open("/proc/sys/kernel/hostname", O_RDONLY | O_CLOEXEC);
    if (hostNameFd < 0) return;
    epoll_event name{};
    name.events = EPOLLPRI;
    name.data.fd = hostNameFd;
    if (::epoll_ctl(poll, EPOLL_CTL_ADD, hostNameFd, &name) == 0) {
      hostName.resolved = true;
    } else {
      ::close(hostNameFd);
      hostNameFd = -1;
    }
  }

  void unregister(Node& node) {
    if (node.wd < 0) return;
    if (auto folder = folders.find(node.wd); folder != folders.end()) {
      if (auto named = folder->second.find(node.name); named != folder->second.end()) {
        std::erase(named->second, &node);
        if (named->second.empty()) folder->second.erase(named);
      }
    }
    node.wd = -1;
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      changedEverything();
      return;
    }
    // A folder on some path moved, removed or unmounted: which paths pass
    // through it is not worth tracking for so rare an event.
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      changedEverything();
      if (event.mask & IN_IGNORED) {
        if (auto folder = folders.find(event.wd); folder != folders.end()) {
          for (auto& [name, list] : folder->second)
            for (Node* node : list) node->wd = -1;
          folders.erase(folder);
        }
      }
      return;
    }
    auto folder = folders.find(event.wd);
    if (folder == folders.end()) return;
    // Looked at afresh by the next stamp: a missing folder may now be
    // there, or the name may now be a link.
    auto bump = [](std::vector<Node*>& list) {
      for (Node* node : list) {
        ++node->version;
        node->resolved = false;
      }
    };
    if (event.len == 0) {
      // The folder's own mode or owner.
      for (auto& [name, list] : folder->second) bump(list);
      return;
    }
    const std::string_view name(event.name, ::strnlen(event.name, event.len));
    if (auto named = folder->second.find(name); named != folder->second.end()) bump(named->second);
  }

  // A child of fork() starts a queue of its own, and everything kept is
  // looked at again.
  void open() {
    forksSeen = forks.load(std::memory_order_relaxed);
    // The parent's epoll set and host name file are shared with it too.
    closeAll();
    openQueue();
    folders.clear();
    for (auto& [path, node] : nodes) node->wd = -1;
    changedEverything();
  }

  // Reads every event queued so far and the host name's news; when nothing
  // changed, one look at the epoll set (or one read that finds the queue
  // empty, where there is no set).
  void drain() {
    if (forksSeen != forks.load(std::memory_order_relaxed)) open();
    if (fd < 0) return;
    ++reads;
    if (poll >= 0) {
      epoll_event ready[2];
      int count = 0;
      do {
        count = ::epoll_wait(poll, ready, 2, 0);
      } while (count < 0 && errno == EINTR);
      if (count < 0) {
        changedEverything();
        return;
      }
      bool queued = false;
      for (int i = 0; i < count; ++i) {
        if (ready[i].data.fd == hostNameFd) ++hostName.version;
        else queued = true;
      }
      if (queued) readQueue();
      return;
    }
    readQueue();
  }

  void readQueue() {
    constexpr std::size_t oneEvent = sizeof(inotify_event) + NAME_MAX + 1;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) changedEverything();
        return;
      }
      // The kernel pads each name so that the next event stays aligned.
      for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event);
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
      // Room left for another event: the queue was empty.
      if (sizeof buffer - std::size_t(got) >= oneEvent) return;
    }
  }

  bool resolve(Node& node) {
    unregister(node);
    node.resolved = false;
    const std::string_view path(node.path);
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string folder(parentOf(path));
      std::string name(baseOf(path));
      bool waiting = false;
      int wd = -1;
      for (;;) {
        wd = ::inotify_add_watch(fd, folder.c_str(), folderMask | watchFlags);
        if (wd >= 0) break;
        const int error = errno;
        if ((error != ENOENT && error != ENOTDIR) || folder == "/") return false;
        // A link is followed by every reader but would not be watched.
        if (error == ENOTDIR && isSymlink(folder)) return false;
        name = std::string(baseOf(folder));
        folder = std::string(parentOf(folder));
        waiting = true;
      }
      if (waiting) {
        // The missing folder may have been made between the two calls.
        struct stat info {};
        const std::string child = folder == "/" ? "/" + name : folder + "/" + name;
        if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
      }
      for (std::string_view above = folder; above != "/";) {
        above = parentOf(above);
        if (::inotify_add_watch(fd, std::string(above).c_str(), aboveMask | watchFlags) < 0) return false;
      }
      // Looked at once the folder is watched, so that a link put there
      // later is an event. A link's target is not watched.
      if (!waiting && isSymlink(node.path)) return false;
      node.wd = wd;
      node.name = std::move(name);
      folders[wd][node.name].push_back(&node);
      node.resolved = true;
      return true;
    }
    return false;
  }
};

namespace {
FileWatch* sharedWatch = nullptr;
}  // namespace

FileWatch& FileWatch::shared() {
  // Never destroyed: caches in other statics may ask it during exit.
  static FileWatch* const watch = [] {
    sharedWatch = new FileWatch();
    // Held across fork(), so that the child's copy is not locked by a
    // thread it does not have.
    ::pthread_atfork([] { sharedWatch->state_->lock.lock(); }, [] { sharedWatch->state_->lock.unlock(); },
                     [] {
                       sharedWatch->state_->lock.unlock();
                       forks.fetch_add(1, std::memory_order_relaxed);
                     });
    return sharedWatch;
  }();
  return *watch;
}

FileWatch::FileWatch(bool notification) : state_(std::make_unique<State>()) {
  state_->notification = notification;
  state_->openQueue();
}

FileWatch::~FileWatch() { state_->closeAll(); }

std::optional<FileWatch::Stamp> FileWatch::hostNameStamp() {
  auto& state = *state_;
  std::lock_guard guard(state.lock);
  state.drain();
  if (!state.hostName.resolved) return std::nullopt;
  // The caller reads the name next: news, as a file read is.
  state.epoch.fetch_add(1, std::memory_order_relaxed);
  return Stamp{&state.hostName, state.hostName.version};
}

std::optional<FileWatch::Stamp> FileWatch::stamp(const std::string& path) {
  auto& state = *state_;
  std::lock_guard guard(state.lock);
  if (!plainAbsolute(path)) return std::nullopt;
  state.drain();
  // The caller reads the file next: news a Moment's earlier read predates.
  state.epoch.fetch_add(1, std::memory_order_relaxed);
  if (state.fd < 0) return std::nullopt;
  auto it = state.nodes.find(path);
  if (it == state.nodes.end()) {
    if (state.nodes.size() >= maxNodes) return std::nullopt;
    auto node = std::make_unique<Node>();
    node->path = path;
    it = state.nodes.emplace(path, std::move(node)).first;
  }
  Node& node = *it->second;
  if (!node.resolved && !state.resolve(node)) return std::nullopt;
  return Stamp{&node, node.version};
}

bool FileWatch::unchanged(const Stamp& stamp) {
  if (!stamp.node) return false;
  auto& state = *state_;
  std::lock_guard guard(state.lock);
  Moment* moment = currentMoment;
  if (moment && &moment->watch_ != this) moment = nullptr;
  const bool covered = moment && moment->read_ && moment->epoch_ == state.epoch.load(std::memory_order_relaxed) &&
                       state.forksSeen == forks.load(std::memory_order_relaxed);
  if (!covered) {
    state.drain();
    if (moment) {
      moment->read_ = true;
      moment->epoch_ = state.epoch.load(std::memory_order_relaxed);
    }
  }
  return stamp.node->resolved && stamp.node->version == stamp.version;
}

void FileWatch::touched() { state_->epoch.fetch_add(1, std::memory_order_relaxed); }

FileWatch::Moment::Moment(FileWatch& watch) : watch_(watch), outer_(currentMoment) { currentMoment = this; }

FileWatch::Moment::~Moment() { currentMoment = outer_; }

std::uint64_t FileWatch::queueReads() const {
  std::lock_guard guard(state_->lock);
  return state_->reads;
}

void FileWatch::simulateOverflow() {
  std::lock_guard guard(state_->lock);
  state_->drain();
  inotify_event event{};
  event.wd = -1;
  event.mask = IN_Q_OVERFLOW;
  state_->handle(event);
}

}  // namespace platform
