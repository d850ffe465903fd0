#pragma once
// The master's control socket: a Unix stream socket, mode 0600, that takes one
// command per line and answers each with one line (control_commands.h). One
// client is served at a time, on the control thread; a client that sends
// nothing for a few seconds is let go.

#include <string>

#include "tools/master/control_commands.h"
#include "tools/master/master_log.h"
#include "platform/unix_socket.h"
#include "tools/master/status.h"

namespace veltra {

class MasterControlServer {
 public:
  MasterControlServer(StationControl& control, MasterLog& log);
  MasterControlServer(const MasterControlServer&) = delete;
  MasterControlServer& operator=(const MasterControlServer&) = delete;

  // Binds the socket at path and starts the control thread. A socket file
  // left by a master that is gone is replaced; one that a running master
  // answers on, or a file of another kind, is not. Call before any other
  // thread creates files: the socket is made under a umask.
  Status Start(const std::string& path);
  // Ends the control thread and removes the socket file.
  void Stop();

 private:
  void Serve(int client);

  StationControl& control_;
  MasterLog& log_;
  UnixSocketServer server_;  // last: its thread ends before the rest goes
};

// The client side: sends one command line and waits for its answer line; a
// failure when the master cannot be reached or does not answer.
Result<std::string> SendControlCommand(const std::string& path, const std::string& line);

}  // namespace veltra
