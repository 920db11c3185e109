/*
 * Keeps one current stop token per thread, which StopScope swaps in and later restores.
 */
#include "base/cancel.h"

#include <utility>

namespace vesko {
namespace {

// A default token has no stop state, so it answers false.
thread_local std::stop_token t_token;

}  // namespace

StopScope::StopScope(std::stop_token token) : previous_(std::exchange(t_token, std::move(token))) {}

StopScope::~StopScope() { t_token = std::move(previous_); }

bool StopRequested() { return t_token.stop_requested(); }

}  // namespace vesko
