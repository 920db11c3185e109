#include "internal/cli/commands/prompts.h"

#include "internal/platform/term/linereader.h"

namespace vesko::commands {

std::string getAnswer() { return term::TrimSpace(term::Stdin().ReadLine().value_or("")); }

bool needChanges() { return term::IsYes(getAnswer()); }

}  // namespace vesko::commands
