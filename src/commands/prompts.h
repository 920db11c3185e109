// Yes/no answers of the commands' questions. They read from the command's one line reader,
// so successive prompts of a command read successive lines.
#pragma once

#include <string>

#include "term/linereader.h"

namespace vesko::commands {

// The next line of in with surrounding white space removed; the empty text at the end of
// input or on a read error.
std::string getAnswer(term::LineReader& in);

// getAnswer(in), lower-cased, is "y" or "yes". Everything else, the empty answer included,
// is no.
bool needChanges(term::LineReader& in);

}  // namespace vesko::commands
