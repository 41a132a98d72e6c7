// A TCP server on 127.0.0.1 that misbehaves in one way, on a thread of its
// own until the object goes: what a spooler client must survive without
// taking it for an answer.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kel3::test {

class MisbehavingServer {
 public:
  enum class Way {
    kSilent,    // accepts and never answers
    kNotFound,  // answers every request with HTTP 404
    kHangUp,    // accepts and closes at once
  };

  // On a port of the kernel's choice, or on port (when not 0, e.g. the
  // port of a scheduler just stopped).
  explicit MisbehavingServer(Way way, int port = 0);
  ~MisbehavingServer();
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  bool listening() const { return port_ != 0; }
  // How many connections it has taken so far: how many exchanges a client
  // began with it.
  int Accepted() const { return accepted_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve();

  Way way_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace kel3::test
