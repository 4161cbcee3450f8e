// Keeping the process's memory to itself: no core file, no other process
// reading it.
#pragma once

namespace qnmk {

// Sets the core file size limit to 0 (soft and hard, so it cannot be raised
// again) and marks the process not dumpable, as ssh-agent does: no core
// file is written whatever the core pattern (also when it pipes to a
// handler), and other processes of the same user can neither attach with
// ptrace nor read /proc/<pid>/mem. Called once at the start of the run,
// before any secret is read. Neither call can fail for these arguments;
// should one fail all the same the run goes on.
void keep_memory_private() noexcept;

}  // namespace qnmk
