// The smallest libcurl program that moves a body the way vesko does: one easy handle in a
// multi handle, driven by curl_multi_perform and curl_multi_poll (1 s timeout), the request
// body handed over in a read callback, in writes of 2 MiB over HTTP/3 (libcurl's default
// 64 KiB over HTTP/2). bench/h3_link.sh runs it next to vesko (CURL_MIN=1) to tell what
// libcurl costs by itself over HTTP/3 and over HTTP/2 on the same link.
//
// Usage: vesko_curl_min URL MiB CA_FILE 3|2 [HEADER...]
//   PATCHes MiB mebibytes of 'x' to URL over HTTP/3 only (3) or HTTP/2 over TLS (2) and
//   prints the status, the rate, the CPU seconds per GiB and the number of loop turns.
//   UPLOAD_BUFFER=BYTES in the environment sets another write size (16384 to 2097152).
#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint64_t left_bytes = 0;

size_t OnRead(char* data, size_t size, size_t n, void*) {
  const size_t k = size * n < left_bytes ? size * n : static_cast<size_t>(left_bytes);
  std::memset(data, 'x', k);
  left_bytes -= k;
  return k;
}

size_t OnWrite(char*, size_t size, size_t n, void*) { return size * n; }

double cpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: vesko_curl_min URL MiB CA_FILE 3|2 [HEADER...]\n");
    return 2;
  }
  const uint64_t size = std::stoull(argv[2]) << 20;
  const bool h3 = std::string(argv[4]) == "3";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
  curl_easy_setopt(easy, CURLOPT_CAINFO, argv[3]);
  curl_easy_setopt(
      easy, CURLOPT_HTTP_VERSION,
      h3 ? static_cast<long>(CURL_HTTP_VERSION_3ONLY) : static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_slist* headers = nullptr;
  for (int i = 5; i < argc; ++i) headers = curl_slist_append(headers, argv[i]);
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  left_bytes = size;
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PATCH");
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  long upload_buffer = h3 ? 2L * 1024 * 1024 : 0;
  if (const char* v = std::getenv("UPLOAD_BUFFER"); v != nullptr && *v != '\0') {
    upload_buffer = std::atol(v);
  }
  if (upload_buffer > 0) curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer);
  curl_multi_add_handle(multi, easy);

  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpuSeconds();
  long turns = 0;
  int running = 1;
  CURLcode result = CURLE_OK;
  while (running) {
    curl_multi_perform(multi, &running);
    ++turns;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (!running) break;
    int fds = 0;
    curl_multi_poll(multi, nullptr, 0, 1000, &fds);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpu_start;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  std::printf("%s %ld, %.2f s, %.2f MB/s, CPU %.2f s (%.1f s/GiB), %ld loop turns\n",
              curl_easy_strerror(result), status, seconds,
              static_cast<double>(size) / 1e6 / seconds, cpu,
              cpu / (static_cast<double>(size) / 1073741824.0), turns);
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  return result == CURLE_OK ? 0 : 1;
}
