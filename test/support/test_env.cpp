/*
 * Builds the Env last, over the fakes and folders constructed before it.
 */
#include "test/support/test_env.h"

namespace vesko::testing {

TestEnv::TestEnv(std::string stdin_text)
    : in_(std::make_unique<StringReader>(std::move(stdin_text))),
      env_{client, in_, out_, err_, clock, desktop, Paths{home_.home(), temp_.path()}} {}

}  // namespace vesko::testing
