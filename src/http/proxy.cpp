#include "http/proxy.h"

#include <curl/curl.h>

#include "http/curl_options.h"

namespace vesko::http {
namespace {

struct Probe {
  bool stopped = false;
};

// libcurl announces the lookup of the first host it would connect to only after it has
// settled the proxy; stopping here keeps the name from reaching any resolver.
int onResolverStart(void* /*resolver*/, void* /*reserved*/, void* probe) {
  static_cast<Probe*>(probe)->stopped = true;
  return 1;
}

// In case a libcurl connects without announcing a lookup: no socket either.
curl_socket_t onOpenSocket(void* probe, curlsocktype /*purpose*/, curl_sockaddr* /*address*/) {
  static_cast<Probe*>(probe)->stopped = true;
  return CURL_SOCKET_BAD;
}

}  // namespace

bool EnvironmentProxyApplies(const std::string& url) {
  CURL* e = curl_easy_init();
  if (e == nullptr) return true;
  Probe probe;
  // The options of the TCP transport that bear on the proxy: none of CURLOPT_PROXY,
  // CURLOPT_NOPROXY or CURLOPT_PRE_PROXY, the same protocols.
  const bool ok = SetOption(e, CURLOPT_URL, url.c_str()) && SetOption(e, CURLOPT_NOSIGNAL, 1L) &&
                  SetOption(e, CURLOPT_PROTOCOLS_STR, "http,https") &&
                  SetOption(e, CURLOPT_RESOLVER_START_FUNCTION, &onResolverStart) &&
                  SetOption(e, CURLOPT_RESOLVER_START_DATA, &probe) &&
                  SetOption(e, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket) &&
                  SetOption(e, CURLOPT_OPENSOCKETDATA, &probe);
  bool applies = true;
  if (ok) {
    curl_easy_perform(e);
    long used = 1;
    // Only a transfer stopped by our callbacks got as far as choosing.
    if (probe.stopped && curl_easy_getinfo(e, CURLINFO_USED_PROXY, &used) == CURLE_OK) {
      applies = used != 0;
    }
  }
  curl_easy_cleanup(e);
  return applies;
}

}  // namespace vesko::http
