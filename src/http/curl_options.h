// Setting libcurl options, shared by this module's sources; nothing outside src/http
// includes it (libcurl is private to the module).
#pragma once

#include <curl/curl.h>

namespace vesko::http {

// Sets one option on an easy handle; true when libcurl took it. Chains with && so the
// first refused option stops the rest.
template <class T>
bool SetOption(CURL* easy, CURLoption opt, T value) {
  return curl_easy_setopt(easy, opt, value) == CURLE_OK;
}

}  // namespace vesko::http
