// vesko-test-service [--host 127.0.0.1] [--port 0] [--store DIR]
// Prints "port=N" once it listens, then serves until SIGTERM or SIGINT.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "test/service/service.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: vesko-test-service [--host HOST] [--port N] [--store DIR]\n");
  return 2;
}

// A fresh store under TMPDIR (else /tmp). Not named vesko-*: tests look for leftover
// vesko-* files in their TMPDIR.
std::string MakeTempStore() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/test-service-store-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string store;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--host") {
      host = argv[++i];
    } else if (arg == "--port") {
      port = std::atoi(argv[++i]);
    } else if (arg == "--store") {
      store = argv[++i];
    } else {
      return Usage();
    }
  }

  bool own_store = store.empty();
  if (own_store) {
    store = MakeTempStore();
    if (store.empty()) {
      std::perror("vesko-test-service: cannot create the store");
      return 1;
    }
  } else {
    std::error_code ec;
    std::filesystem::create_directories(store, ec);
    if (ec) {
      std::fprintf(stderr, "vesko-test-service: %s: %s\n", store.c_str(), ec.message().c_str());
      return 1;
    }
  }

  // The signals go to one waiting thread only; httplib's workers never see them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  vesko::testservice::Service service(store);
  service.RegisterRoutes();
  httplib::Server& server = service.server();

  if (port == 0) {
    port = server.bind_to_any_port(host);
    if (port < 0) port = 0;
  } else if (!server.bind_to_port(host, port)) {
    port = 0;
  }
  if (port == 0) {
    std::fprintf(stderr, "vesko-test-service: cannot listen on %s\n", host.c_str());
    return 1;
  }
  std::printf("port=%d\n", port);
  std::fflush(stdout);

  std::atomic<bool> listen_ended{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // httplib ignores a stop that comes before the server runs, and a signal may come right
    // after the port is printed: wait until it runs (or has ended on its own).
    while (!server.is_running() && !listen_ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    service.Stop(port);
  });
  bool ok = server.listen_after_bind();
  listen_ended = true;
  if (!ok) {
    // listen ended on its own: wake the stopper so it can be joined.
    kill(getpid(), SIGTERM);
  }
  stopper.join();

  if (own_store) {
    std::error_code ec;
    std::filesystem::remove_all(store, ec);
  }
  return 0;
}
