// Keeps the process's memory, which holds the password, out of core files.
#pragma once

namespace cmd {

// Sets the core file size limit to zero (soft and hard, so nothing the process
// runs later can raise it) and marks the process not dumpable: a core handed
// to a program by the kernel's core pattern ignores the size limit, but not
// the dumpable flag. The flag also keeps other processes of the same user
// from attaching to this one and reading its memory. Failures are ignored:
// there is nothing better to do than run on.
void disableCoreDumps();

}  // namespace cmd
