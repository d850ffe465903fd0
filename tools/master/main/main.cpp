// veltra-master: the reference master station.

#include <string>
#include <vector>

#include "tools/master/master_main.h"

int main(int argc, char** argv) {
  return veltra::RunMaster(std::vector<std::string>(argv + 1, argv + argc));
}
