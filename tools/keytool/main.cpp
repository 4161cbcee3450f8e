#include "keytool.hpp"

int main(int argc, char** argv) {
  return qnmk::keytool::run_process(argc, argv);
}
