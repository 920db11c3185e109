#include "explorer/explorer.h"

#include <memory>

#include "config/configuration.h"
#include "explorer/model.h"
#include "style/style.h"
#include "term/terminal.h"
#include "tui/program.h"

namespace vesko::explorer {

std::pair<int, int> GetTermSize(int fd) {
  if (term::IsTerminal(fd)) {
    if (auto size = term::TerminalSize(fd)) return {size->rows, size->columns};
  }
  return {24, 80};
}

Status Run(env::Env& env, const std::string& token) {
  // Keys come from a terminal and the screen goes to one: anything else would get escape
  // sequences written into it, or leave the explorer waiting for keys that never come.
  if (!term::IsTerminal(env.terminal_in)) {
    return Fail("failed to run explorer: standard input is not a terminal");
  }
  if (!term::IsTerminal(env.terminal_out)) {
    return Fail("failed to run explorer: standard output is not a terminal");
  }
  auto [height, width] = GetTermSize(env.terminal_in);
  Model model;
  model.token = token;
  model.height = height;
  model.width = width;
  model.profile = env.profile;
  auto context = std::make_shared<Context>();
  context->service.emplace(env.client, env.config.APIBaseURL(), service::Caller::Bearer(token),
                           service::Voice::kPlain);
  context->default_expiration = env.config.default_expiration;
  context->temp_dir = env.paths.temp;
  context->work_dir = env.paths.work;
  model.context = std::move(context);

  Status ran = tui::Run(tui::ProgramOf(std::move(model)),
                        tui::Options{env.terminal_in, env.terminal_out});
  if (!ran) return WrapFail("failed to run explorer", ran.error());
  return {};
}

}  // namespace vesko::explorer
