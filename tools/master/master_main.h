#pragma once
// veltra-master's start-up, shared by the executable and nothing else: it
// parses the command line and runs the chosen action. Returns the exit status.

#include <string>
#include <vector>

namespace veltra {

int RunMaster(const std::vector<std::string>& args);

}  // namespace veltra
