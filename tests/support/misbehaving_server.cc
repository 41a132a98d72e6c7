// The misbehaving server for spooler tests.
#include "tests/support/misbehaving_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kel3::test {

// Listens on the loopback address only. With port 0 the kernel picks a free port, and getsockname
// below reads it back so that Address() names the real port.
MisbehavingServer::MisbehavingServer(Way way, int port) : way_(way) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  // SO_REUSEADDR lets it bind a port that a just-stopped scheduler still holds in TIME_WAIT.
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof(address);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_, 16) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // On any failure port_ stays 0, so listening() reports false and no thread is started; the
    // destructor still closes listen_.
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

MisbehavingServer::~MisbehavingServer() {
  stop_ = true;
  // shutdown makes the blocked accept fail, so Serve returns and the join below cannot hang.
  shutdown(listen_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  // Silent connections are closed only here, so a client on one waits with no answer until the
  // object goes.
  for (int fd : held_) close(fd);
  close(listen_);
}

void MisbehavingServer::Serve() {
  while (!stop_) {
    const int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    ++accepted_;
    switch (way_) {
      case Way::kHangUp:
        close(fd);
        break;
      case Way::kNotFound: {
        char buffer[4096];
        (void)read(fd, buffer, sizeof(buffer));
        static const char kAnswer[] =
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)write(fd, kAnswer, sizeof(kAnswer) - 1);
        close(fd);
        break;
      }
      case Way::kSilent:
        held_.push_back(fd);
        break;
    }
  }
}

}  // namespace kel3::test
