// Stands in for a running host about to give way to a new program: it holds
// a listener on the host's loopback port, as the host does, in a socket that
// is not close-on-exec, and then starts the program the way the host does.
//
//   relaunch_driver update <port> <program>   as after an installed update
//   relaunch_driver reopen <port> <program>   as the window's Quit & Reopen
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/launch_at_login.hpp"
#include "host/update_services.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string_view mode = argv[1];
  const std::string_view portText = argv[2];
  std::uint16_t port = 0;
  if (std::from_chars(portText.data(), portText.data() + portText.size(), port).ec != std::errc()) return 2;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
    std::perror("relaunch_driver: listen");
    return 3;
  }
  std::printf("relaunch_driver: listening on %u\n", unsigned(port));
  std::fflush(stdout);
  if (mode == "update") {
    host::relaunchInstalledProgram(argv[3], [] {});
    std::perror("relaunch_driver: the program did not start");
    return 4;
  }
  if (mode == "reopen") {
    app::relaunchApplication(argv[3], [] {});
    return 0;
  }
  return 2;
}
