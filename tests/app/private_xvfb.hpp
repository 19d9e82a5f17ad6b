/*
 * Starts an X server in a child process, and the constructor returns once the server has written
 * its display number to a pipe or has ended. `name` stays empty when any step fails, so check it
 * before use.
 */
#pragma once
// A private Xvfb for one test, its number learnt through -displayfd.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

struct PrivateXvfb {
  pid_t pid = -1;
  std::string name;
  PrivateXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 3);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, so if the server exits early, read() returns 0
    // instead of blocking.
    char c = 0;
    std::string number;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name = ":" + number;
  }
  ~PrivateXvfb() { stop(); }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    // Makes a second stop() do nothing, so an explicit call followed by the destructor can't
    // signal a reused process id.
    pid = -1;
  }
};
