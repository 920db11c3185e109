// vesko: share files and folders through the Vesko service from the command line.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/cli/run.h"

namespace {

// The process holds encryption keys, download passwords and login tokens: no core file
// may keep them on disk, and no other process of the user may read its memory.
void disableCoreDumps() {
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  disableCoreDumps();
  vesko::InstallInterruptCleanup();
  try {
    // Errors have been shown by Run; the exit status is 0 whatever happened.
    (void)vesko::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    // The unwinding has removed the temporary files; end with a message, not an abort.
    std::fflush(stdout);
    std::fputs("Error: out of memory\n", stderr);
  }
  return 0;
}
