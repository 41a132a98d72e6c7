// A private CUPS scheduler for a test: cupsd in the foreground with its own
// configuration, spool, cache, state and log folders under a temporary
// folder of its own, listening on its own socket and on a free port of
// 127.0.0.1, with file: device URIs allowed so that queues can print to
// file:///dev/null. Stopped (and its folder removed) when the object goes.
// Tests that need it skip, saying why, when cupsd is not installed.
//
// It runs as the current user. As root (CI) it keeps its default User lp
// for the helper programs it starts, which is why its folders are 0755;
// as another user it runs everything as that user, in folders of its own.
// Clients reach it over the socket as root or as its owner, which the
// scheduler trusts for administration (peer credentials).
#pragma once

#include <sys/types.h>

#include <string>

namespace kel3::test {

class PrivateCupsd {
 public:
  PrivateCupsd() = default;
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Lines added to the scheduler's cupsd.conf (a policy, limits); given
  // before the first Start.
  void Configure(const std::string& lines) { extra_ += lines; }

  // Whether the scheduler program is installed.
  static bool Installed();

  // Starts the scheduler (writing its folders and configuration the first
  // time) and waits until it answers on its socket. A later Start after
  // Stop brings the same scheduler back, with its queues, on the same
  // port. False, with the reason on standard error, when it did not come
  // up within 15 s.
  bool Start();
  // Ends the scheduler (TERM, then KILL after 5 s) and waits for it.
  void Stop();
  bool running() const { return pid_ > 0; }
  // The scheduler's process (to stop it with SIGSTOP, as a hung server).
  pid_t pid() const { return pid_; }

  const std::string& dir() const { return dir_; }
  int port() const { return port_; }
  // CUPS_SERVER values: the local socket, or TCP as a remote server is
  // reached.
  std::string SocketServer() const { return dir_ + "/cups.sock"; }
  std::string TcpServer() const { return "127.0.0.1:" + std::to_string(port_); }

  // Runs a CUPS client program (lpadmin, lpstat, ...) against this
  // scheduler over its socket, with an environment that ignores the
  // machine's client.conf and the user's lpoptions: e.g.
  // Client("lpadmin -p Q1 -E -v file:///dev/null"). Returns the exit status.
  int Client(const std::string& commandLine) const;

 private:
  bool Prepare();
  std::string dir_;
  std::string extra_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Points this process's CUPS clients (and the programs it starts) at a
// scheduler for the guard's lifetime: CUPS_SERVER, and CUPS_SERVERROOT and
// HOME at empty folders so no client.conf or lpoptions of the machine
// count. The previous values come back afterwards.
class ScopedCupsClient {
 public:
  ScopedCupsClient(const PrivateCupsd& cupsd, const std::string& server);
  ~ScopedCupsClient();
  ScopedCupsClient(const ScopedCupsClient&) = delete;
  ScopedCupsClient& operator=(const ScopedCupsClient&) = delete;

 private:
  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  Saved saved_[3];
};

}  // namespace kel3::test
