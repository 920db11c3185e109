// Yes/no answers of the commands' questions. They read from the shared standard-input line
// reader, so successive prompts of a command read successive lines.
#pragma once

#include <string>

namespace vesko::commands {

// The next line of standard input with surrounding white space removed; the empty text at
// the end of input or on a read error.
std::string getAnswer();

// getAnswer(), lower-cased, is "y" or "yes". Everything else, the empty answer included,
// is no.
bool needChanges();

}  // namespace vesko::commands
