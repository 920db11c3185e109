#include "commands/prompts.h"

namespace vesko::commands {

std::string getAnswer(term::LineReader& in) { return term::TrimSpace(in.ReadLine().value_or("")); }

bool needChanges(term::LineReader& in) { return term::IsYes(getAnswer(in)); }

}  // namespace vesko::commands
