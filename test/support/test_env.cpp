/*
 * Wires the fakes and temporary folders into one env::Env; env_ is declared last in the class, so
 * everything it receives already exists.
 */
#include "test/support/test_env.h"

namespace vesko::testkit {

TestEnv::TestEnv(std::string stdin_text)
    : in_(std::make_unique<StringReader>(std::move(stdin_text))),
      env_{client,
           in_,
           out_,
           err_,
           bars_,
           clock,
           desktop,
           config,
           env::Paths{home_.home(), temp_.path(), work_.path()},
           env::BuildSettings{"v0.2.10", "https://default-server.test", "", ""}} {}

}  // namespace vesko::testkit
