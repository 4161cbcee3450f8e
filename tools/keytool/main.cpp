#include "keytool.hpp"
#include "qnmk/platform/process_hardening.hpp"

int main(int argc, char** argv) {
  qnmk::keep_memory_private();  // before anything can hold a secret
  return qnmk::keytool::run_process(argc, argv);
}
