#pragma once
// What the file work shows in the main window: the progress lines and the
// lists of received and sent files. The file work never calls it while it
// holds the transfer lock. The receive side calls it from the loop thread; the
// upload side calls it from the send thread, so an implementation posts to
// the loop thread and never waits for it.

#include <string_view>

namespace veltra {

class TransferDisplay {
 public:
  virtual ~TransferDisplay() = default;
  virtual void SetReceiveProgress(std::string_view text) = 0;  // the receive progress line
  virtual void SetSendProgress(std::string_view text) = 0;     // the send progress line
  // Adds the name to the received-files (sent-files) list and selects the
  // list's first item.
  virtual void AddReceivedFile(std::string_view name) = 0;
  virtual void AddSentFile(std::string_view name) = 0;
};

}  // namespace veltra
