#include <cstdio>
#include <string>
#include <vector>

#include "keytool.hpp"
#include "output.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto result = qnmk::keytool::keytool_main(args);
  if (!result) {
    std::fflush(stdout);
    qnmk::keytool::print_err(result.error().report());
    return 1;
  }
  return 0;
}
