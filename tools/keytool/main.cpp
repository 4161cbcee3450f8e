#include <cstdio>
#include <string>
#include <vector>

#include "keytool.hpp"
#include "output.hpp"
#include "qnmk/platform/process_hardening.hpp"

int main(int argc, char** argv) {
  qnmk::keep_memory_private();  // before anything can hold a secret
  std::vector<std::string> args(argv, argv + argc);
  auto result = qnmk::keytool::keytool_main(args);
  if (!result) {
    std::fflush(stdout);
    qnmk::keytool::print_err(result.error().report());
    return 1;
  }
  return 0;
}
