/*
 * Sets the core size limit to zero and marks the process undumpable, ignoring failures.
 */
#include "qnmk/platform/process_hardening.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace qnmk {

void keep_memory_private() noexcept {
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace qnmk
