#include "commands/login.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "base/stdio.h"
#include "config/configuration.h"
#include "config/credentials.h"
#include "http/url.h"
#include "style/safe.h"

namespace vesko::commands {
namespace {

// The shortest pause between polls.
constexpr std::chrono::milliseconds kMinPollInterval{100};

// Seconds from the server as a clock duration. Values past a century are cut there, so the
// conversion to the clock's nanoseconds cannot overflow; such a wait is endless in practice.
std::chrono::seconds boundedSeconds(int64_t seconds) {
  constexpr int64_t kCentury = int64_t{100} * 365 * 24 * 3600;
  if (seconds > kCentury) seconds = kCentury;
  if (seconds < -kCentury) seconds = -kCentury;
  return std::chrono::seconds(seconds);
}

}  // namespace

std::string ActivationURL(std::string_view normalized_server_url, std::string_view user_code) {
  return fmt::format("{}/activate?code={}", normalized_server_url, http::QueryEscape(user_code));
}

std::string LoginInstructions(std::string_view url, std::string_view user_code) {
  return fmt::format(
      "To log in, open the following page in your browser:\n\n"
      "  \033[36m{}\033[0m\n\n"
      "and confirm this code: \033[1m{}\033[0m\n\n",
      style::SafeText(url, style::LineFeeds::kEscape),
      style::SafeText(user_code, style::LineFeeds::kEscape));
}

Result<std::optional<DeviceTokenResponse>> PollForLogin(const service::Client& service,
                                                        std::string_view device_code) {
  VESKO_ASSIGN_OR_RETURN(DeviceTokenResponse decoded,
                         service::PollDeviceToken(service, device_code));
  if (decoded.token.empty()) return std::optional<DeviceTokenResponse>();
  // Both are stored and then sent in headers.
  if (!config::ValidIdentityText(decoded.token)) return Fail("server returned an invalid token");
  if (!config::ValidIdentityText(decoded.user_id))
    return Fail("server returned an invalid user id");
  return std::optional<DeviceTokenResponse>(std::move(decoded));
}

Status RunLogin(env::Env& env) {
  const service::Client service(env.client, env.config.APIBaseURL(), service::Caller::Anonymous(),
                                service::Voice::kPlain);
  auto code = service::RequestDeviceCode(service);
  if (!code) return WrapFail("failed to start login", code.error());
  // It goes to the browser and the screen: a short code for a person to compare.
  if (!std::all_of(code->user_code.begin(), code->user_code.end(),
                   [](char c) { return c >= 0x20 && c < 0x7f; })) {
    return Fail("failed to start login: the user code from the server is not printable text");
  }

  std::string url = ActivationURL(config::NormalizeServerURL(env.config.server_url),
                                  code->user_code);
  Say(env.out, LoginInstructions(url, code->user_code));
  env.desktop.OpenBrowser(url);
  Say(env.out, "\033[2mWaiting for approval...\033[0m\n");

  const Clock::TimePoint deadline = env.clock.Now() + boundedSeconds(code->expires_in);
  // Never back to back, whatever the server asks: that would spin until the deadline.
  const Clock::Duration interval = std::max<Clock::Duration>(boundedSeconds(code->interval),
                                                             kMinPollInterval);
  for (;;) {
    // Tested before the pause: a poll up to one interval past the deadline still counts.
    if (env.clock.Now() >= deadline) return Fail("login timed out, please run 'vesko login' again");
    env.clock.SleepFor(interval);
    auto polled = PollForLogin(service, code->device_code);
    if (!polled) return WrapFail("login failed", polled.error());
    if (!polled->has_value()) continue;

    const DeviceTokenResponse& granted = **polled;
    if (auto saved = config::SaveCredentials(env.paths, granted.user_id, granted.token); !saved) {
      return WrapFail("failed to save credentials", saved.error());
    }
    Say(env.out, "\033[32mYou are now logged in!\n\033[0m");
    return {};
  }
}

}  // namespace vesko::commands
