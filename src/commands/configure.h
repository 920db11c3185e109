// `vesko configure`: change the three settings of the configuration file by answering
// questions on the terminal.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "config/configuration.h"
#include "env/env.h"
#include "term/linereader.h"

namespace vesko::commands {

// Asks about the server, the default expiration and the default download count on
// env.out, reads the answers from env.in, saves env.config (also when nothing changed) and prints
// the green confirmation. Returns the error of saving, unchanged.
Status RunConfigure(env::Env& env);

// The question-and-answer part on a given record, input and output; config is changed in
// place. The server question offers default_server as its example. When the input ends where a
// server URL or an expiration word is due, the old value stays; an invalid count (not a 32-bit
// integer above 0) also keeps the old one.
Status AskConfigurationChanges(config::Configuration& config, std::string_view default_server,
                               term::LineReader& in, Writer& out);

}  // namespace vesko::commands
