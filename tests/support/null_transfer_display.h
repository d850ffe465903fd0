#pragma once
// A transfer display that shows nothing, for benchmarks and tests that do
// not look at the window.

#include <string_view>

#include "transfer/transfer_display.h"

namespace veltra::test {

class NullTransferDisplay final : public TransferDisplay {
 public:
  void SetReceiveProgress(std::string_view) override {}
  void SetSendProgress(std::string_view) override {}
  void AddReceivedFile(std::string_view) override {}
  void AddSentFile(std::string_view) override {}
};

}  // namespace veltra::test
