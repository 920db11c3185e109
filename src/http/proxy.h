// Whether the TCP transport would send a request through a proxy from the environment, so
// a caller can tell in advance that HTTP/3, which knows no proxy, must not be tried.
#pragma once

#include <string>

namespace vesko::http {

// True when libcurl, with no proxy option set (as the TCP transport uses it), would send a
// request for url through a proxy it takes from the environment (https_proxy, all_proxy,
// no_proxy and the rest). libcurl itself answers: a transfer that is stopped as it starts
// to look up the first host it would connect to, the proxy or the origin, and then tells
// whether it chose a proxy. Nothing is looked up or connected to. Any answer short of a
// clear "direct" (a URL libcurl rejects, a libcurl that stops elsewhere) counts as a proxy:
// wrongly giving up HTTP/3 costs speed, wrongly going direct bypasses the user's proxy.
// Reads the process environment at the time of the call.
bool EnvironmentProxyApplies(const std::string& url);

}  // namespace vesko::http
