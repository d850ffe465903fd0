#pragma once
// Text like the station's files carry, for benchmarks and tests: lines of a
// fund transaction file (dates, fund codes, kinds, amounts, accounts).

#include <cstddef>
#include <random>
#include <string>

namespace veltra::test {

// Appends transaction lines to out until it holds size bytes (the last line
// cut there).
void AppendTransactionLines(std::mt19937& random, std::string& out, size_t size);

}  // namespace veltra::test
