#include "internal/cli/commands/explore/explore.h"

#include <unistd.h>

#include <memory>

#include "internal/cli/commands/explore/explore_model.h"
#include "internal/platform/style/style.h"
#include "internal/platform/term/terminal.h"
#include "internal/platform/tui/program.h"

namespace vesko::explore {

std::pair<int, int> getTermSize() {
  if (term::IsTerminal(STDIN_FILENO)) {
    if (auto size = term::TerminalSize(STDIN_FILENO)) return {size->rows, size->columns};
  }
  return {24, 80};
}

Status Run(const service::Client& service, const std::string& temp_dir, const std::string& token) {
  // Keys come from a terminal and the screen goes to one: anything else would get escape
  // sequences written into it, or leave the explorer waiting for keys that never come.
  if (!term::IsTerminal(STDIN_FILENO)) return Fail("failed to run explorer: standard input is not a terminal");
  if (!term::IsTerminal(STDOUT_FILENO)) return Fail("failed to run explorer: standard output is not a terminal");
  auto [height, width] = getTermSize();
  exploreModel model;
  model.token = token;
  model.height = height;
  model.width = width;
  auto context = std::make_shared<exploreContext>();
  context->service.emplace(service);
  context->temp_dir = temp_dir;
  model.context = std::move(context);

  style::SetProfile(style::DetectProfile(STDOUT_FILENO));
  Status ran = tui::Run(tui::ProgramOf(std::move(model)), tui::Options{STDIN_FILENO, STDOUT_FILENO});
  if (!ran) return WrapFail("failed to run explorer", ran.error());
  return {};
}

}  // namespace vesko::explore
