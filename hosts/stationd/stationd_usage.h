#pragma once
// veltra-stationd's --help: its command lines, its options (the hosts'
// table) and ctl's commands (their table).

#include <string>

namespace veltra {

std::string StationdUsage();

}  // namespace veltra
