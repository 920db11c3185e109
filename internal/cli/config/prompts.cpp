/*
 * Reads one line per question; a failed read becomes an empty answer, meaning no.
 */
#include "internal/cli/config/prompts.h"

#include "internal/platform/term/linereader.h"

namespace vesko::config {

std::string getAnswer() { return term::TrimSpace(term::Stdin().ReadLine().value_or("")); }

bool needUpdates() { return term::IsYes(getAnswer()); }

}  // namespace vesko::config
