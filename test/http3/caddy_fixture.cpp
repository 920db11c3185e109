/*
 * Runs the two ends of a local HTTP/3 test: an in-process httplib backend that records requests,
 * and a caddy child process that proxies to it. Caddy::Start makes a run folder with certificates
 * and a JSON config, spawns caddy there, and returns once WaitReady gets an HTTP/3 reply. The
 * Backend must be listening first, because Start needs its port for the config. Caddy passes the
 * client's protocol on in X-Client-Proto, which the backend stores and echoes. UdpBlackHole stands
 * apart: it swallows datagrams on a port and counts them.
 */
#include "test/http3/caddy_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/file.h"
#include "http/curl_transport.h"

extern char** environ;

namespace vesko::http3test {
namespace fs = std::filesystem;

Backend::Backend() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader* reader) {
    BackendRequest seen{req.method, req.path, 0, req.get_header_value("X-Client-Proto")};
    // GET passes a null reader, so its body_size stays 0. For the other methods the body is
    // drained here, before the size is recorded and echoed.
    if (reader != nullptr) {
      (*reader)([&](const char*, size_t n) {
        seen.body_size += n;
        return true;
      });
    }
    {
      // Handlers run on httplib's own threads while a test calls requests() or Clear(), so mu_
      // guards the list. The entry is added before the reply is built, so a client holding its
      // reply will find its request listed.
      std::lock_guard lock(mu_);
      requests_.push_back(seen);
    }
    if (req.path == "/missing") res.status = 404;
    res.set_content(req.method + " " + req.path + " body=" + std::to_string(seen.body_size) +
                        " proto=" + seen.client_proto,
                    "text/plain");
  };
  auto plain = [handle](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, nullptr);
  };
  auto with_body = [handle](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { handle(req, res, &reader); };
  server_->Get(".*", plain);
  server_->Post(".*", with_body);
  server_->Patch(".*", with_body);
  server_->Put(".*", with_body);
  // Binding happens before the thread starts, so port_ is final when the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  // The constructor then waits until the server reports that it runs, so a very early destructor
  // has a running server to stop.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Backend::~Backend() {
  // stop() makes listen_after_bind return; without it the join would block forever.
  server_->stop();
  thread_.join();
}

std::vector<BackendRequest> Backend::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void Backend::Clear() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

UdpBlackHole::UdpBlackHole(int fd) : fd_(fd) {
  thread_ = std::thread([this] {
    char buf[2048];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout bounds how long the destructor waits for the loop to see stop_. An empty
      // datagram counts too, since recv returns 0 for it, and one longer than the buffer is cut
      // but still counts once.
      if (poll(&p, 1, 50) > 0 && recv(fd_, buf, sizeof buf, 0) >= 0) ++datagrams_;
    }
  });
}

Result<std::unique_ptr<UdpBlackHole>> UdpBlackHole::Bind(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return Fail(ErrnoError("udp socket", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, so the bind error is saved first.
    int err = errno;
    close(fd);
    return Fail(ErrnoError("bind udp " + std::to_string(port), err));
  }
  return std::unique_ptr<UdpBlackHole>(new UdpBlackHole(fd));
}

UdpBlackHole::~UdpBlackHole() {
  // The thread has to end before the descriptor is closed, or it could poll a number already
  // reused for another file.
  stop_ = true;
  thread_.join();
  close(fd_);
}

namespace {

// A port free for both TCP and UDP on 127.0.0.1.
int freePort() {
  // With sin_port zero the kernel picks a TCP port, and the same number is then tried for UDP. If
  // TCP gets 40001 but UDP 40001 is taken, both sockets are closed and another round starts. After
  // 50 failed rounds the result is 0.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(tcp);
      continue;
    }
    socklen_t len = sizeof addr;
    // Writes the chosen port into addr, in network byte order, ready for the UDP bind.
    getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    bool ok = bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(udp);
    close(tcp);
    if (ok) return ntohs(addr.sin_port);
  }
  return 0;
}

Status run(const std::string& command) {
  if (std::system(command.c_str()) != 0) return Fail("command failed: " + command);
  return {};
}

Status writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // Flushing brings out buffered write errors; a failed open is caught here as well, because the
  // stream is already in a failed state.
  if (!out.flush()) return Fail("cannot write " + path);
  return {};
}

bool tcpOpen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Builds one named entry of caddy's "servers" object. Protocols {"h1", "h2"} become "h1","h2" in
// the JSON list. With tls set, one empty connection policy turns TLS on using the loaded
// certificate; automatic HTTPS is off, so caddy neither requests certificates nor adds redirects.
// Caddy fills in the http.request.proto placeholder for each request.
std::string server(const std::string& name, int port, const std::vector<std::string>& protocols,
                   bool tls, int backend_port) {
  std::string protos;
  for (const auto& p : protocols) protos += (protos.empty() ? "\"" : ",\"") + p + "\"";
  std::ostringstream s;
  s << "\"" << name << "\":{\"listen\":[\"127.0.0.1:" << port << "\"],\"protocols\":[" << protos
    << "],\"automatic_https\":{\"disable\":true},\"logs\":{},"
    << (tls ? "\"tls_connection_policies\":[{}]," : "")
    << "\"routes\":[{\"handle\":[{\"handler\":\"reverse_proxy\",\"upstreams\":[{\"dial\":\"127.0.0.1:"
    << backend_port
    << "\"}],\"headers\":{\"request\":{\"set\":{\"X-Client-Proto\":[\"{http.request.proto}\"]}}}}]}]}";
  return s.str();
}

}  // namespace

bool Caddy::Available() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/caddy").c_str(), X_OK) == 0) return true;
  }
  return false;
}

Result<std::unique_ptr<Caddy>> Caddy::Start(int backend_port) {
  std::unique_ptr<Caddy> c(new Caddy());
  std::string pattern = TempDir() + "/vesko-caddy-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return Fail(ErrnoError("mkdtemp", errno));
  // Stored as soon as the folder exists, so any later early return destroys c and its destructor
  // removes the folder.
  c->dir_ = pattern;
  const std::string& d = c->dir_;
  c->ca_file_ = d + "/ca.pem";

  // A CA of our own, trusted only by the transports the tests hand it to.
  VESKO_RETURN_IF_ERROR(
      run("cd " + d +
          " && "
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
          "-keyout ca.key -out ca.pem -subj /CN=vesko-test-ca "
          "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
          ">/dev/null 2>&1 && "
          "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key "
          "-out leaf.csr -subj /CN=localhost >/dev/null 2>&1 && "
          "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
          "keyUsage=critical,digitalSignature\\nextendedKeyUsage=serverAuth\\n' > leaf.ext && "
          "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
          "-extfile leaf.ext -out leaf.pem >/dev/null 2>&1"));

  c->h3_port_ = freePort();
  c->tcp_port_ = freePort();
  c->plain_port_ = freePort();
  // Given to caddy as http_port in place of its default 80; no server entry listens on it.
  int spare = freePort();
  std::ostringstream config;
  config
      << "{\"admin\":{\"disabled\":true},"
      << "\"logging\":{\"logs\":{\"default\":{\"level\":\"INFO\",\"writer\":{\"output\":\"file\","
      << "\"filename\":\"" << d << "/caddy.log\"}}}},"
      << "\"storage\":{\"module\":\"file_system\",\"root\":\"" << d << "/data\"},"
      << "\"apps\":{\"tls\":{\"certificates\":{\"load_files\":[{\"certificate\":\"" << d
      << "/leaf.pem\",\"key\":\"" << d << "/leaf.key\"}]}},"
      << "\"http\":{\"http_port\":" << spare << ",\"https_port\":" << c->h3_port_
      << ",\"servers\":{" << server("h3", c->h3_port_, {"h1", "h2", "h3"}, true, backend_port)
      << "," << server("tcp", c->tcp_port_, {"h1", "h2"}, true, backend_port) << ","
      << server("plain", c->plain_port_, {"h1"}, false, backend_port) << "}}}}";
  VESKO_RETURN_IF_ERROR(writeFile(d + "/caddy.json", config.str()));

  // caddy wants a writable home and XDG directories; keep them in the run's folder.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("HOME=") || kv.starts_with("XDG_DATA_HOME=") ||
        kv.starts_with("XDG_CONFIG_HOME=")) {
      continue;
    }
    env.emplace_back(kv);
  }
  env.push_back("HOME=" + d);
  env.push_back("XDG_DATA_HOME=" + d + "/xdg-data");
  env.push_back("XDG_CONFIG_HOME=" + d + "/xdg-config");
  // envp and argv hold pointers into the strings of env and args, so they are filled only after
  // those vectors stop growing. Both need a closing null.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string config_path = d + "/caddy.json";
  std::string out_path = d + "/caddy.out";
  std::vector<std::string> args = {"caddy", "run", "--config", config_path};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Stderr is duplicated from stdout after stdout has been redirected, so both end up in
  // caddy.out, which Log() reads.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawnp(&c->pid_, "caddy", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error code instead of setting errno. Resetting pid_ keeps the
  // destructor from signalling a process that was never started.
  if (rc != 0) {
    c->pid_ = -1;
    return Fail(ErrnoError("spawn caddy", rc));
  }
  VESKO_RETURN_IF_ERROR(c->WaitReady());
  return c;
}

Status Caddy::WaitReady() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Limited to HTTP/3 so that a reply over TCP cannot pass for readiness.
  http::CurlTransport probe(http::CurlOptions(http::Protocol::kHttp3Only, ca_file_));
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A child that died early is reaped here and ends the wait at once. Clearing pid_ matters
    // because the system may give that number to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Fail("caddy exited: " + Log());
    }
    if (tcpOpen(h3_port_) && tcpOpen(tcp_port_) && tcpOpen(plain_port_)) {
      // TCP up does not mean the QUIC listener is; ask over HTTP/3 itself.
      http::Request req;
      // This request is proxied to the Backend and shows up in requests(); tests that count
      // exactly should call Clear() after Start. Only the protocol of the reply is checked, not
      // its status.
      req.url = H3URL("/ready");
      auto resp = probe.RoundTrip(req);
      if (resp && (*resp)->proto == "HTTP/3") {
        (void)ReadAll(*(*resp)->body);
        return {};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Fail("caddy did not start: " + Log());
}

Caddy::~Caddy() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Gives caddy about two seconds (100 rounds of 20 ms) to exit after SIGTERM; if pid_ is still
    // set afterwards, it is killed and reaped with a blocking wait.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Setting VESKO_KEEP_CADDY_DIR to any value keeps the config, keys and logs for inspection. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty() && std::getenv("VESKO_KEEP_CADDY_DIR") == nullptr) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::string Caddy::H3URL(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(h3_port_) + path;
}
std::string Caddy::TcpURL(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(tcp_port_) + path;
}
std::string Caddy::PlainURL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
}

std::string Caddy::Log() const {
  std::string out;
  // Console output comes first, then the log file. A file that does not exist yet adds nothing, so
  // this also works when caddy fails early.
  for (const char* name : {"/caddy.out", "/caddy.log"}) {
    std::ifstream in(dir_ + name);
    std::stringstream s;
    s << in.rdbuf();
    out += s.str();
  }
  return out;
}

}  // namespace vesko::http3test
