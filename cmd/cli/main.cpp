// vesko: share files and folders through the Vesko service from the command line.
#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/cli/run.h"

int main(int argc, char** argv) {
  vesko::InstallInterruptCleanup();
  // Errors have been shown by Run; the exit status is 0 whatever happened.
  (void)vesko::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
  return 0;
}
