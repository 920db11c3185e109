// Yes/no answers for the configuration package's own questions (the update offer). They
// read from the shared standard-input line reader, so successive prompts read successive
// lines.
#pragma once

#include <string>

namespace vesko::config {

// The next line of standard input with surrounding white space removed; the empty text at
// the end of input or on a read error.
std::string getAnswer();

// getAnswer(), lower-cased, is "y" or "yes".
bool needUpdates();

}  // namespace vesko::config
