#pragma once
// Whether a file may have changed since a moment, told by the kernel's
// change notification instead of looking at the file: what a process keeps
// in memory of a file (a Keychain item, a settings file, a file found absent)
// can then be used again at the cost of one look at a queue, while the file
// stays the truth.
//
// A stamp is taken before the file is read. Every change that has completed
// before `unchanged` is asked is seen by it: the kernel queues the event
// before the writer's call returns, and `unchanged` reads the queue first.
// Seen are writes in place (each write, not only the close), a rename onto
// or away from the name, creation, removal, a change of mode or owner, the
// folder or any folder above it moved or removed, and a missing folder on
// the way being created. A lost event (the queue overflowed) counts as a
// change of every file.
//
// Where the kernel cannot watch a path (no notification on this system, the
// watch limit reached, a symbolic link on the way) there is no stamp, and
// the caller looks at the file as it did without one.
//
// Safe to use from any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class FileWatch {
 public:
  struct Node;
  struct Stamp {
    Node* node = nullptr;
    std::uint64_t version = 0;
  };

  // The process's one watch; every cache of the process shares it.
  static FileWatch& shared();
  // A watch of its own; `notification` false stands for a system where the
  // kernel's change notification cannot be had (every stamp is none).
  explicit FileWatch(bool notification = true);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Taken before `path` (absolute) is read for keeping.
  std::optional<Stamp> stamp(const std::string& path);
  // False when the file may have changed since the stamp was taken.
  bool unchanged(const Stamp& stamp);
  // The same for the kernel's host name (which no file holds), taken before
  // it is read; none where the kernel cannot tell of its changes.
  std::optional<Stamp> hostNameStamp();

  // This process changed a file through a store that keeps it: a Moment
  // alive on any thread looks at the queue again at its next check.
  void touched();

  // Several kept values looked at as of one moment. While one lives on a
  // thread, that thread's checks of the watch share one read of the queue:
  // the first check reads it, later ones rely on that read until a stamp is
  // taken (a file is about to be read: outside news), a store of this
  // process writes (touched), or the Moment ends. Only for synchronous code
  // that, between its checks, waits for nothing and takes in no outside
  // input of its own (no socket, no file outside the watched stores, no
  // message from another thread): what it serves is then the files as
  // they were at the one read, as if a single value had been read there.
  class Moment {
   public:
    explicit Moment(FileWatch& watch);
    ~Moment();
    Moment(const Moment&) = delete;
    Moment& operator=(const Moment&) = delete;

   private:
    friend class FileWatch;
    FileWatch& watch_;
    Moment* outer_;
    bool read_ = false;
    std::uint64_t epoch_ = 0;
  };

  // For tests: handles the queue as if the kernel had reported it overflowed.
  void simulateOverflow();
  // For tests: how many times the queue has been read.
  std::uint64_t queueReads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
