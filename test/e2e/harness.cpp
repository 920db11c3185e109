/*
 * Runs a program under test as a child process against a local test service and reports what it
 * did. The fixture starts a TestService, creates a Sandbox of temporary directories and writes a
 * config that points at the service; the run methods then pass the sandbox's environment to
 * RunProgram, which forks through Spawn and gathers output, status and time-out. After a run the
 * output is searched for passwords, tokens and keys. TearDown stops the service first and then
 * deletes the directories, unless VESKO_E2E_KEEP is set. Harness failures reuse exit statuses: 127
 * for a failed start, 125 for a signal run that never got ready.
 */
#include "test/e2e/harness.h"

#include <elf.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vesko::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Writes to a child's closed stdin must fail with EPIPE, not end the test binary. Children
// get the default action back before exec.
void IgnoreSigpipe() {
  // The static's initialiser runs once per process, so later calls cost nothing and do not touch
  // the handler again.
  static const bool kDone = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)kDone;
}

// Folds both endings into one number the way shells do: exit(3) gives 3, death by SIGKILL (9)
// gives 137. -1 stands for a wait status that is neither.
int StatusFromWait(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// The flag belongs to the open file description, and the two ends of a pipe have separate ones, so
// setting it on the parent's end leaves the child's end blocking.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A null-terminated pointer array for execve. It borrows the characters, so the vector it was
// built from must outlive it and stay unchanged.
struct CStrings {
  explicit CStrings(const std::vector<std::string>& strings) {
    for (const auto& s : strings) ptrs.push_back(const_cast<char*>(s.c_str()));
    ptrs.push_back(nullptr);
  }
  std::vector<char*> ptrs;
};

// Forks and execs program with the given descriptors as 0, 1 and 2 (-1 keeps ours), in
// its own process group. Only async-signal-safe calls run in the child.
pid_t Spawn(const std::string& program, const std::vector<std::string>& argv_strings,
            const std::vector<std::string>& env_strings, const std::string& cwd, int in_fd,
            int out_fd, int err_fd, bool die_with_parent = false) {
  // Both arrays are built before the fork because allocating memory is not async-signal-safe in
  // the child.
  CStrings argv(argv_strings);
  CStrings envp(env_strings);
  // Taken before the fork so that the child can tell whether its parent died before prctl took
  // effect; no death signal would come in that case.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;

  // A test program that crashes cannot stop the child; one left behind would hold the
  // test's output open, and the runner would wait for its time-out.
  if (die_with_parent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) {
    _exit(127);
  }
  // The group's id becomes the child's pid, which is what lets kill(-pid, ...) reach the helpers
  // it starts as well.
  setpgid(0, 0);
  // An ignored signal stays ignored across exec, so without this the program would inherit the
  // harness's SIG_IGN.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // The blocked-signal mask also survives exec; a signal blocked in the calling thread would
  // otherwise stay blocked in the program.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The pipe ends are close-on-exec, but the copies dup2 makes are not, so the program keeps just
  // 0, 1 and 2 of them.
  if (in_fd >= 0) dup2(in_fd, 0);
  if (out_fd >= 0) dup2(out_fd, 1);
  if (err_fd >= 0) dup2(err_fd, 2);
  // Done after the descriptors are in place, so the message below lands in the stderr the caller
  // captures.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
    const char msg[] = "harness: cannot change to the working directory\n";
    (void)!write(2, msg, sizeof msg - 1);
    _exit(127);
  }
  // Does no PATH search, so program has to be a path. It returns only on failure.
  execve(program.c_str(), argv.ptrs.data(), envp.ptrs.data());
  const char msg[] = "harness: cannot execute the program\n";
  (void)!write(2, msg, sizeof msg - 1);
  // _exit skips the exit handlers and stdio buffers copied from the test binary, which exit would
  // run and flush a second time.
  _exit(127);
}

// Waits up to timeout for pid; SIGKILLs its group after that. Returns the status.
int WaitOrKill(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  int wstatus = 0;
  while (true) {
    pid_t r = waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return StatusFromWait(wstatus);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(-pid, SIGKILL);
  // The child makes its own group after the fork, so the group may not exist yet; the direct kill
  // covers that moment.
  kill(pid, SIGKILL);
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return StatusFromWait(wstatus);
}

// Returns an empty path on failure, which callers must check. An empty TMPDIR counts as unset.
// mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
fs::path MakeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool KeepTempDirs() {
  const char* keep = std::getenv("VESKO_E2E_KEEP");
  return keep && *keep;
}

std::unique_ptr<httplib::Client> ControlClient(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_connection_timeout(5);
  client->set_read_timeout(30);
  client->set_write_timeout(30);
  return client;
}

// The JSON text in the program's file format: four-space indent, keys in the given order,
// "<", ">" and "&" escaped, a final line feed.
std::string FileJson(const nlohmann::ordered_json& j) {
  std::string text = j.dump(4);
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out + "\n";
}

// The words that run program: the emulator's first when it needs one, then program.
std::vector<std::string> CommandFor(const std::string& program) {
  std::vector<std::string> words;
  if (NeedsEmulator(program)) words = Emulator();
  words.push_back(program);
  return words;
}

}  // namespace

// GoogleTest finds this overload by argument-dependent lookup, so PrintToString and failed
// assertions show a run's output readably.
void PrintTo(const RunResult& result, std::ostream* os) {
  *os << "{status=" << result.status << (result.timed_out ? " (timed out)" : "") << ", out=\""
      << result.out << "\", err=\"" << result.err << "\"}";
}

// Feeds stdin and reads both outputs in one poll loop, because a program blocked on a full pipe
// would deadlock with a harness that handled the streams one after another. The child gets exactly
// env; options.env is not read here, so callers merge it first.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const RunOptions& options) {
  IgnoreSigpipe();
  RunResult result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return {"", "harness: pipe failed\n", 127, false};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return {"", "harness: pipe failed\n", 127, false};
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return {"", "harness: pipe failed\n", 127, false};
  }

  std::vector<std::string> argv = CommandFor(program);
  argv.insert(argv.end(), args.begin(), args.end());
  // With an emulator this is the emulator's path and the program becomes its argument; otherwise
  // it is the program itself.
  const std::string exe = argv.front();
  std::string cwd = options.cwd ? options.cwd->string() : "";
  pid_t pid = Spawn(exe, argv, env, cwd, in[0], out[1], err[1]);
  // The parent must drop the child's ends: while it held a write end itself, reading out or err
  // would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return {"", "harness: fork failed\n", 127, false};
  }
  // poll promises room for some bytes, not for the whole text; a blocking write of a long input
  // could stall here while the child waits for its output to be read.
  SetNonBlocking(in[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);

  int in_fd = in[1];
  size_t written = 0;
  // With nothing to send, closing at once gives the program end of file instead of a wait for
  // input.
  if (options.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  auto deadline = Clock::now() + options.timeout;
  std::optional<int> exit_status;
  // Once the program has exited, a helper it started (say a fake xdg-open) may still hold
  // the pipes; read what is there for a moment, then stop waiting for the end.
  std::optional<Clock::time_point> drain_deadline;
  char buf[65536];

  // Ends when both outputs are closed, at the time limit, or when the drain period is over. Unsent
  // input does not keep it going, so a program may ignore its stdin.
  while (out_fd >= 0 || err_fd >= 0) {
    auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    if (drain_deadline && now >= *drain_deadline) break;
    pollfd fds[3];
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // The 20 ms limit keeps the deadline and the waitpid below checked while the pipes are silent.
    int r = poll(fds, n, 20);
    if (r < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n && r > 0; ++i) {
      if (fds[i].revents == 0) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = write(in_fd, options.stdin_text.data() + written,
                          options.stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing after the last byte is what tells the program its input has ended. An error such
        // as EPIPE, when the program no longer reads, also ends the feeding but is not a failure
        // of the run.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        (fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
    // The status is kept the first time, because a reaped child cannot be waited for again. Output
    // still in the pipes is read for at most another 500 ms.
    if (!exit_status) {
      int wstatus = 0;
      if (waitpid(pid, &wstatus, WNOHANG) == pid) {
        exit_status = StatusFromWait(wstatus);
        drain_deadline = Clock::now() + std::chrono::milliseconds(500);
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  if (result.timed_out) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  // Not reaped yet means a time-out, or a program that closed its outputs and is still running;
  // the latter gets 10 s to end. A program killed at the time limit reports 137.
  result.status = exit_status ? *exit_status : WaitOrKill(pid, std::chrono::seconds(10));
  return result;
}

// TestService

TestService::TestService(int port) {
  IgnoreSigpipe();
  dir_ = MakeTempDir("e2e-service-");
  if (dir_.empty()) {
    error_ = "cannot create a directory for the test service";
    return;
  }
  store_ = dir_ / "store";
  fs::create_directories(store_);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The inherited TMPDIR is dropped before the new one is added, so the name does not appear
    // twice with different values.
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  }
  env.push_back("TMPDIR=" + dir_.string());

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_t pid = Spawn(TestServiceBinary(),
                    {TestServiceBinary(), "--host", "127.0.0.1", "--port", std::to_string(port),
                     "--store", store_.string()},
                    env, dir_.string(), -1, out[1], -1, /*die_with_parent=*/true);
  // If the service dies during start-up, the read below then sees end of file at once instead of
  // waiting out the 20 s.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    error_ = "fork failed";
    return;
  }
  pid_ = pid;

  // The service prints "port=N" once it listens.
  std::string line;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  // The line may arrive in pieces, such as "port=40" and then "123\n", so text is gathered until a
  // line feed is seen.
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t got = read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    line.append(buf, static_cast<size_t>(got));
  }
  close(out[0]);
  // Skips the five characters of "port="; atoi stops at the line feed, so "port=40123\n" gives
  // 40123. Other output leaves the port unset and leads to the error below.
  if (line.rfind("port=", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) {
    error_ = "the test service did not report its port (" + TestServiceBinary() + ", output \"" +
             line + "\")";
    Stop();
    pid_ = -1;
  }
}

TestService::~TestService() { Stop(); }

// May be called repeatedly: once a status is stored the process is not signalled again, and an
// emptied dir_ is not removed again. TearDown relies on this, since the destructor calls it a
// second time. A service that does not end within 15 s of SIGTERM is killed and yields 137.
int TestService::Stop() {
  if (pid_ > 0 && exit_status_ == -1) {
    kill(pid_, SIGTERM);
    exit_status_ = WaitOrKill(pid_, std::chrono::seconds(15));
  }
  if (!dir_.empty() && !KeepTempDirs()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
  return exit_status_;
}

std::string TestService::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// On a failed request the test is marked as failed and an empty array is returned, so callers can
// go on looping. A body that is not JSON throws.
json TestService::Requests() const {
  auto res = ControlClient(port_)->Get("/_test/requests");
  if (!res || res->status != 200) {
    ADD_FAILURE() << "cannot read the test service's requests";
    return json::array();
  }
  return json::parse(res->body);
}

// Gives lines like "GET /files?page=2", without the "?" when the query is empty. Each record must
// hold method, path and query as strings.
std::vector<std::string> TestService::RequestLines() const {
  std::vector<std::string> lines;
  for (const auto& r : Requests()) {
    std::string line = r["method"].get<std::string>() + " " + r["path"].get<std::string>();
    if (!r["query"].get<std::string>().empty()) line += "?" + r["query"].get<std::string>();
    lines.push_back(std::move(line));
  }
  return lines;
}

void TestService::SetSwitches(const json& switches) const {
  auto res = ControlClient(port_)->Post("/_test/switches", switches.dump(), "application/json");
  if (!res || res->status != 200) ADD_FAILURE() << "cannot set the test service's switches";
}

void TestService::Reset() const {
  auto res = ControlClient(port_)->Post("/_test/reset", "", "application/json");
  if (!res || res->status != 204) ADD_FAILURE() << "cannot reset the test service";
}

// Sandbox

Sandbox::Sandbox() {
  root_ = MakeTempDir("e2e-sandbox-");
  for (const auto& dir : {home(), tmp(), bin(), work()}) fs::create_directories(dir);
}

Sandbox::~Sandbox() {
  if (root_.empty() || KeepTempDirs()) return;
  // Errors go into ec, since an exception leaving a destructor would end the test binary.
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows symbolic links, so links are excluded; otherwise the rights of a
    // directory outside the sandbox could change.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // The iterator enters a directory on the next increment, so the rights must be added here,
      // before it is opened.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(root_, ec);
}

// Starts from a fixed set instead of the caller's environment, so the developer's own settings do
// not leak into a run. The sandbox's bin comes first in PATH, which lets a fake tool hide the
// system's one.
std::vector<std::string> Sandbox::Environment(const Env& extra) const {
  std::map<std::string, std::string> vars{
      {"HOME", home().string()},
      {"TMPDIR", tmp().string()},
      {"PATH", bin().string() + ":/usr/bin:/bin"},
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) vars[name] = v;
  }
  // Applied last, so a test can override the defaults. An entry without a value removes the
  // variable, even HOME; an empty string sets it to empty.
  for (const auto& [name, value] : extra) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

void Sandbox::WriteTool(const std::string& name, const std::string& script) const {
  WriteFile(bin() / name, script, fs::perms::owner_all);
}

std::vector<std::string> Sandbox::LeftoverTempFiles() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tmp(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("vesko-", 0) == 0) names.push_back(name);
  }
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

// Files

void WriteFile(const fs::path& path, const std::string& content, std::optional<fs::perms> mode) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  {
    // The inner block closes the file, and so flushes it, before the mode is set; a read-only mode
    // therefore does not get in the way of writing.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
  }
  if (mode) fs::permissions(path, *mode);
}

// Only a file that cannot be opened gives nullopt; an empty file gives an empty string.
std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string ConfigFileText(const std::string& server_url, const std::string& expiration,
                           int download_count) {
  nlohmann::ordered_json j;
  j["server_url"] = server_url;
  j["default_expiration"] = expiration;
  j["default_download_count"] = download_count;
  return FileJson(j);
}

std::string CredentialsFileText(const std::string& user_id, const std::string& token) {
  nlohmann::ordered_json j;
  j["user_id"] = user_id;
  j["token"] = token;
  return FileJson(j);
}

// Secrets

RunSecrets SecretsOfRun(const std::vector<std::string>& args, const std::string& stdin_text) {
  RunSecrets secrets;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-p" || args[i] == "--password") && i + 1 < args.size()) {
      secrets.passwords.push_back(args[i + 1]);
    } else if (args[i].starts_with("--password=")) {
      secrets.passwords.push_back(args[i].substr(11));
    }
  }
  std::vector<std::string> words = args;
  std::istringstream input(stdin_text);
  for (std::string word; input >> word;) words.push_back(word);
  for (const std::string& word : words) {
    if (const size_t hash = word.find('#'); hash != std::string::npos) {
      secrets.keys.push_back(word.substr(hash + 1));
    }
  }
  return secrets;
}

// Malformed text, a missing token and one that is not a string give "", as does the empty text
// CurrentToken passes for an absent file.
std::string TokenOfCredentials(const std::string& text) {
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return "";
  auto it = j.find("token");
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::vector<std::string> PrintedKeys(const std::string& out) {
  std::vector<std::string> keys;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Code: ")) continue;
    // For "Code: ab#k9x (new)" the space is found at 12, so six characters from position 6 are
    // taken: "ab#k9x". Without a later space the length is huge and substr stops at the end of the
    // line.
    const std::string code = line.substr(6, line.find(' ', 6) - 6);
    if (const size_t hash = code.find('#'); hash != std::string::npos) {
      keys.push_back(code.substr(hash + 1));
    }
  }
  return keys;
}

std::vector<std::string> SecretLeaks(const RunSecrets& secrets, const std::string& out,
                                     const std::string& err) {
  // The share code printed after an upload is the one place a key is shown on purpose: the
  // part after its "#" is cut out before looking, so the key anywhere else still counts.
  std::string checked_out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Code: ")) {
      const size_t end = line.find(' ', 6);
      // A "#" counts only before the space that ends the code; if there is none, npos < end is
      // false and the line stays whole. "Code: ab#k9x (new)" becomes "Code: ab (new)".
      if (const size_t hash = line.find('#', 6); hash < end) line.erase(hash, end - hash);
    }
    checked_out += line + "\n";
  }
  std::vector<std::string> leaks;
  auto look = [&](const std::vector<std::string>& values, const std::string& what) {
    for (const std::string& value : values) {
      // Very short values would match by chance, and an empty token, as when no credentials file
      // exists, would be found in every text.
      if (value.size() < 3) continue;
      if (checked_out.find(value) != std::string::npos) leaks.push_back(what + " on stdout");
      if (err.find(value) != std::string::npos) leaks.push_back(what + " on stderr");
    }
  };
  look(secrets.tokens, "token");
  look(secrets.passwords, "password");
  look(secrets.keys, "key");
  return leaks;
}

// Splits the build-time setting at whitespace, so a word cannot contain a space. An empty list
// means programs are run directly.
const std::vector<std::string>& Emulator() {
  static const std::vector<std::string> kWords = [] {
    std::vector<std::string> w;
    std::istringstream in(VESKO_E2E_EMULATOR);
    for (std::string word; in >> word;) w.push_back(word);
    return w;
  }();
  return kWords;
}

namespace {

// The e_machine field of an ELF file's header, or EM_NONE.
uint16_t ElfMachine(const std::string& path) {
  // e_machine is a two-byte field after the 16 identification bytes and the two of e_type, so the
  // first 20 bytes are enough. Shorter files and files without the ELF magic, such as scripts,
  // give EM_NONE.
  unsigned char head[EI_NIDENT + 4] = {};
  std::ifstream f(path, std::ios::binary);
  if (!f.read(reinterpret_cast<char*>(head), sizeof head)) return EM_NONE;
  if (std::memcmp(head, ELFMAG, SELFMAG) != 0) return EM_NONE;
  uint16_t machine = 0;
  std::memcpy(&machine, head + EI_NIDENT + 2, sizeof machine);
  return machine;
}

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

bool NeedsEmulator(const std::string& program) {
  if (Emulator().empty()) return false;
  // Under qemu-user, /proc/self/exe is this test program itself, not the emulator.
  static const uint16_t kOwnMachine = ElfMachine("/proc/self/exe");
  // Programs built for the test binary's own machine need the emulator; scripts and tools of
  // another machine run directly. The EM_NONE check stops an unreadable own header from matching a
  // script.
  return kOwnMachine != EM_NONE && ElfMachine(program) == kOwnMachine;
}

std::string ShellCommand(const std::string& program) {
  std::string command;
  for (const std::string& word : CommandFor(program)) {
    if (!command.empty()) command += " ";
    command += ShellQuoted(word);
  }
  return command;
}

// A symbolic link would start the program without its emulator, so a small script stands in for
// it. exec keeps the process id, so signals sent to it reach the emulator, and "$@" passes the
// arguments on unchanged.
void LinkProgram(const std::string& program, const fs::path& link) {
  if (NeedsEmulator(program)) {
    WriteFile(link, "#!/bin/sh\nexec " + ShellCommand(program) + " \"$@\"\n", fs::perms::owner_all);
  } else {
    fs::create_symlink(program, link);
  }
}

std::string VeskoBinary() { return VESKO_E2E_VESKO_BIN; }
std::string VeskoDefaultServerBinary() {
  return (fs::path(VeskoBinary()).parent_path() / "vesko-e2e-default").string();
}
std::string TestServiceBinary() { return VESKO_E2E_SERVICE_BIN; }

// Fixture

void E2eTest::SetUp() {
  service_ = std::make_unique<TestService>();
  ASSERT_TRUE(service_->ok()) << service_->error();
  sandbox_ = std::make_unique<Sandbox>();
  ASSERT_FALSE(sandbox_->root().empty()) << "cannot create the sandbox";
  WriteConfig(service_->url());
}

void E2eTest::TearDown() {
  if (service_ && service_->ok()) {
    // The status is 0 only if the service handles SIGTERM and exits normally; dying from the
    // signal would give 143 and fail the test.
    EXPECT_EQ(service_->Stop(), 0) << "the test service did not exit cleanly";
  }
  sandbox_.reset();
  service_.reset();
}

RunResult E2eTest::RunVesko(const std::vector<std::string>& args, const std::string& stdin_text,
                            const Env& extra_env) {
  RunOptions options;
  options.stdin_text = stdin_text;
  options.env = extra_env;
  return RunVesko(args, options);
}

RunResult E2eTest::RunVesko(const std::vector<std::string>& args, const RunOptions& options) {
  if (VeskoBinary().empty()) {
    ADD_FAILURE() << "the vesko binary is not part of this build";
    return {"", "", 127, false};
  }
  RunOptions run = options;
  if (!run.cwd) run.cwd = sandbox_->work();
  // A run may replace or delete the credentials, so the old token is read beforehand and the new
  // one afterwards; neither may appear in the output.
  const std::string token_before = CurrentToken();
  RunResult result = RunProgram(VeskoBinary(), args, sandbox_->Environment(options.env), run);
  if (result.timed_out) {
    ADD_FAILURE() << "vesko did not finish in time: " << testing::PrintToString(result);
  }
  CheckNoSecretLeaks(args, options.stdin_text, token_before, result);
  return result;
}

// Runs the program in the background of a shell script, evaluates ready as shell code until it
// succeeds, then sends signal. Descriptor 3 carries stdin over, since such a shell gives
// background commands /dev/null instead. It tries 600 times with 0.05 s between, about 30 s. The
// final wait makes the program's status the shell's own, so death by SIGINT gives 130.
SignalledRun E2eTest::RunVeskoUntil(const std::vector<std::string>& args,
                                    const std::string& stdin_text, const std::string& ready,
                                    int signal) {
  // A shell without job control starts the program with SIGINT ignored; the program sets
  // its own handlers, which is part of what is tested.
  static const char kScript[] =
      "exec 3<&0\n"
      "\"$@\" <&3 3<&- &\n"
      "pid=$!\n"
      "exec 3<&-\n"
      "tries=0\n"
      "until eval \"$READY\"; do\n"
      // A program that has ended never gets ready: say so at once, not after 30 s.
      "  if ! [ -e /proc/$pid ] || grep -q '^State:.Z' /proc/$pid/status 2>/dev/null; then\n"
      "    eval \"$READY\" && break\n"
      "    echo 'harness: the program ended before the run got ready' >&2\n"
      "    wait \"$pid\"; exit 125\n"
      "  fi\n"
      "  tries=$((tries + 1))\n"
      "  if [ \"$tries\" -ge 600 ]; then\n"
      "    echo 'harness: the run never got ready' >&2\n"
      "    kill -KILL \"$pid\"; wait \"$pid\"; exit 125\n"
      "  fi\n"
      "  sleep 0.05\n"
      "done\n"
      "ls \"$TMPDIR\" > \"$AT_SIGNAL\"\n"
      "kill -\"$SIGNAL\" \"$pid\"\n"
      "wait \"$pid\"\n";
  const fs::path at_signal = sandbox_->root() / "at-signal.txt";
  // A listing left by an earlier run in the same test would otherwise be taken for this one's if
  // the signal is never reached.
  fs::remove(at_signal);
  RunOptions run;
  run.stdin_text = stdin_text;
  run.cwd = sandbox_->work();
  // The word after the script becomes $0, so "$@" starts with the program, or with its emulator.
  std::vector<std::string> argv{"-c", kScript, "sh"};
  const std::vector<std::string> command = CommandFor(VeskoBinary());
  argv.insert(argv.end(), command.begin(), command.end());
  argv.insert(argv.end(), args.begin(), args.end());
  SignalledRun out;
  const std::string token_before = CurrentToken();
  out.result = RunProgram("/bin/sh", argv,
                          sandbox_->Environment({{"SERVICE", service_->url()},
                                                 {"READY", ready},
                                                 {"SIGNAL", std::to_string(signal)},
                                                 {"AT_SIGNAL", at_signal.string()}}),
                          run);
  // The script uses 125 for its own failures, so a program that itself exits with 125 is reported
  // here too.
  if (out.result.timed_out || out.result.status == 125) {
    ADD_FAILURE() << "the run never got to the signal: " << testing::PrintToString(out.result);
  }
  std::istringstream names(ReadFile(at_signal).value_or(""));
  for (std::string name; std::getline(names, name);) out.temp_at_signal.push_back(name);
  CheckNoSecretLeaks(args, stdin_text, token_before, out.result);
  return out;
}

std::string E2eTest::CurrentToken() const {
  return TokenOfCredentials(ReadFile(sandbox_->credentials_path()).value_or(""));
}

void E2eTest::CheckNoSecretLeaks(const std::vector<std::string>& args,
                                 const std::string& stdin_text, const std::string& token_before,
                                 const RunResult& result) const {
  RunSecrets secrets = SecretsOfRun(args, stdin_text);
  secrets.tokens = {token_before, CurrentToken()};
  // Keys made during the run are not in its arguments; the printed share codes are the only place
  // to learn them.
  for (std::string& key : PrintedKeys(result.out)) secrets.keys.push_back(std::move(key));
  for (const std::string& leak : SecretLeaks(secrets, result.out, result.err)) {
    ADD_FAILURE() << "a secret shows in the output (" << leak << ") of vesko "
                  << testing::PrintToString(args) << ": " << testing::PrintToString(result);
  }
}

void E2eTest::WriteConfig(const std::string& server_url, const std::string& expiration,
                          int download_count) const {
  WriteFile(sandbox_->config_path(), ConfigFileText(server_url, expiration, download_count));
}

void E2eTest::RemoveConfig() const {
  // With ec, removing a config that does not exist is not an error.
  std::error_code ec;
  fs::remove(sandbox_->config_path(), ec);
}

// Readable and writable by the owner only, mode 0600; it is set explicitly so that it does not
// depend on the umask.
void E2eTest::WriteCredentials(const std::string& user_id, const std::string& token) const {
  WriteFile(sandbox_->credentials_path(), CredentialsFileText(user_id, token),
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace vesko::e2e
