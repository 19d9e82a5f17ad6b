/*
 * Listens on a routing netlink socket and reports a freshly read network path when links or
 * addresses change. start opens the socket and sends a first report on the strand; after that each
 * readable event drains the queue, reports if something relevant was in it, and waits again. The
 * mutex guards the handler and the two flags, which callers touch from their own threads, while
 * the descriptor belongs to the strand. cancel is final: a later start does nothing.
 */
#include "platform/linux/netlink/netlink_path_monitor.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>
#include <string>
#include <mutex>

#include "platform/log.hpp"

namespace asio = boost::asio;

namespace platform::netlink {

struct NetlinkPathMonitor::Impl : std::enable_shared_from_this<Impl> {
  Impl(Executor executor, const anywhere::InterfaceList& list)
      : strand(makeStrand(executor)), descriptor(strand), interfaces(list) {}

  // Declared before descriptor, which is constructed from it.
  Strand strand;
  asio::posix::stream_descriptor descriptor;  // strand only
  const anywhere::InterfaceList& interfaces;
  std::mutex mutex;
  UpdateHandler handler;
  bool started = false;
  bool cancelled = false;

  void report() {
    UpdateHandler h;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      // Copied so that the handler runs without the mutex and may itself call setUpdateHandler or
      // cancel.
      h = handler;
    }
    interfaces.changed();
    auto entries = interfaces.read();
    // A failed read is reported as the path of an empty interface list.
    auto path = anywhere::networkPathFrom(entries ? *entries : std::vector<anywhere::InterfaceEntry>{});
    if (h) h(std::move(path));
  }

  void open() {
    // Non-blocking, because drain reads until the queue is empty and would otherwise hang the
    // strand.
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
      Logger::network().error("Network path monitor unavailable: %{public}s", std::string(std::strerror(errno)));
      return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Logger::network().error("Network path monitor unavailable: %{public}s", std::string(std::strerror(errno)));
      ::close(fd);
      return;
    }
    // From here the descriptor owns the socket and closes it.
    descriptor.assign(fd);
    arm();
  }

  void arm() {
    // One wait covers one event, so it is armed again after each. The captured self keeps Impl
    // alive while a wait is pending, even after the monitor is gone.
    descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                          asio::bind_executor(strand, [self = shared_from_this()](boost::system::error_code ec) {
                            if (ec) return;  // cancelled or closed
                            if (self->drain()) self->report();
                            // The handler may have called cancel, which can close the descriptor
                            // at once when already on the strand.
                            if (self->descriptor.is_open()) self->arm();
                          }));
  }

  // Reads every queued notification; true when one of them may change the path.
  bool drain() {
    bool relevant = false;
    alignas(nlmsghdr) std::array<char, 16384> buffer;
    for (;;) {
      auto n = ::recv(descriptor.native_handle(), buffer.data(), buffer.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The kernel dropped notifications: the path may have changed.
        if (errno == ENOBUFS) {
          relevant = true;
          continue;
        }
        // Usually EAGAIN, meaning the queue is empty; other errors end the read too.
        break;
      }
      if (n == 0) break;
      // A signed count, as the kernel's macros expect: NLMSG_NEXT may step it
      // below zero, which ends the walk instead of wrapping round.
      int remaining = int(n);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"  // NLMSG_OK compares the u32 length with it
      for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
           header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
        switch (header->nlmsg_type) {
          case RTM_NEWADDR:
          case RTM_DELADDR:
          case RTM_NEWLINK:
          case RTM_DELLINK:
            // One match is enough: ten queued address messages still lead to a single report.
            relevant = true;
            break;
          default:
            break;
        }
      }
    }
    return relevant;
  }
};

NetlinkPathMonitor::NetlinkPathMonitor(Executor executor, const anywhere::InterfaceList& interfaces)
    : impl_(std::make_shared<Impl>(std::move(executor), interfaces)) {}

NetlinkPathMonitor::~NetlinkPathMonitor() { cancel(); }

void NetlinkPathMonitor::setUpdateHandler(UpdateHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void NetlinkPathMonitor::start() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started || impl_->cancelled) return;
    impl_->started = true;
  }
  asio::dispatch(impl_->strand, [impl = impl_] {
    // Subscribing comes before the first read, so a change between the two waits in the socket and
    // triggers another report.
    impl->open();
    impl->report();
  });
}

void NetlinkPathMonitor::cancel() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->cancelled) return;
    impl_->cancelled = true;
  }
  // The close runs on the strand like the descriptor's other uses. It ends the pending wait with
  // an error, which releases that wait's reference to Impl.
  asio::dispatch(impl_->strand, [impl = impl_] {
    boost::system::error_code ignored;
    impl->descriptor.close(ignored);
  });
}

}  // namespace platform::netlink
