#include "process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace vesko::process {
namespace {

constexpr char kNotOnPath[] = "no executable file of that name in PATH";
constexpr char kNoProgram[] = "no program to run";

Error notRunnable(std::string_view name, std::string_view reason) {
  return Error("cannot run \"" + std::string(name) + "\": " + std::string(reason));
}

// 0 when path is an executable file, else the errno that says why not.
int CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Spawn settings shared by both ways of starting: every signal back to its default action
// and none blocked, whatever this process set up for itself.
struct SpawnAttr {
  explicit SpawnAttr(short extra_flags) {
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(
        &attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags));
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  posix_spawnattr_t attr;
};

struct FileActions {
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  posix_spawn_file_actions_t fa;
};

// Starts path with argv; stdin_fd (or /dev/null when -1) becomes its input, output and
// error go to /dev/null, and no other descriptor of ours reaches it.
Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv, int stdin_fd,
                    short extra_flags) {
  FileActions actions;
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions.fa, stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions.fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.fa, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  SpawnAttr attr(extra_flags);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int err = ::posix_spawn(&pid, path.c_str(), &actions.fa, &attr.attr, args.data(), environ);
  if (err != 0) return Fail(ErrnoError("cannot start " + path, err));
  return pid;
}

Status WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(ErrnoError("wait", errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    if (!name.empty())
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return Fail("signal: " + name);
  }
  return Fail("wait: unexpected status " + std::to_string(status));
}

}  // namespace

Result<std::string> FindOnPath(std::string_view name) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    int err = CheckExecutable(file);
    if (err == 0) return file;
    if (err == EACCES) return Fail(notRunnable(name, ErrnoText(err)));
    return Fail(notRunnable(name, "stat " + file + ": " + ErrnoText(err)));
  }
  if (file.empty()) return Fail(notRunnable(name, kNotOnPath));
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "";
  for (;;) {
    size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + file;
    if (CheckExecutable(candidate) == 0) {
      // A program found through "." or a relative PATH entry would run whatever the current
      // directory holds under that name.
      if (candidate[0] != '/') {
        return Fail(notRunnable(name, "found only relative to the current directory"));
      }
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return Fail(notRunnable(name, kNotOnPath));
}

Command::Command(Command&& other) noexcept
    : argv_(std::move(other.argv_)), pid_(std::exchange(other.pid_, -1)), waited_(other.waited_),
      pipe_read_(std::move(other.pipe_read_)), pipe_write_(std::move(other.pipe_write_)) {}

Command::~Command() {
  if (pid_ > 0 && !waited_) (void)Wait();
}

Status Command::OpenInputPipe() {
  if (pid_ > 0) return Fail("input pipe opened after the program started");
  if (pipe_write_.is_open()) return Fail("input pipe already open");
  VESKO_ASSIGN_OR_RETURN(Pipe pipe, OpenPipe(O_CLOEXEC));
  pipe_read_ = std::move(pipe.read);
  pipe_write_ = std::move(pipe.write);
  return {};
}

Status Command::Start() {
  if (pid_ > 0) return Fail("program already started");
  if (argv_.empty()) return Fail(kNoProgram);
  VESKO_ASSIGN_OR_RETURN(std::string path, FindOnPath(argv_[0]));
  VESKO_ASSIGN_OR_RETURN(pid_, Spawn(path, argv_, pipe_read_.get(), 0));
  pipe_read_.Reset();  // the program has its copy; ours would keep the pipe from ending
  return {};
}

Status Command::WriteInput(std::string_view text) {
  if (!pipe_write_.is_open()) return Fail("write to pipe: pipe already closed");
  // SIGPIPE stays blocked in this thread while we write, and one raised by our own write is
  // taken back, so a program that quits early gives an error instead of ending the process.
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  int err = 0;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(pipe_write_.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == EPIPE && !was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (err != 0) return Fail(ErrnoError("write to pipe", err));
  return {};
}

Status Command::CloseInput() {
  if (!pipe_write_.is_open()) return Fail("close pipe: pipe already closed");
  return pipe_write_.Close("close pipe");
}

Status Command::Wait() {
  if (pid_ <= 0) return Fail("program not started");
  if (waited_) return Fail("program already waited for");
  if (pipe_write_.is_open()) (void)CloseInput();
  waited_ = true;
  return WaitFor(pid_);
}

Status Run(const std::vector<std::string>& argv, std::string_view stdin_text) {
  Command cmd(argv);
  VESKO_RETURN_IF_ERROR(cmd.OpenInputPipe());
  VESKO_RETURN_IF_ERROR(cmd.Start());
  VESKO_RETURN_IF_ERROR(cmd.WriteInput(stdin_text));
  VESKO_RETURN_IF_ERROR(cmd.CloseInput());
  return cmd.Wait();
}

Status StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(kNoProgram);
  VESKO_ASSIGN_OR_RETURN(std::string path, FindOnPath(argv[0]));
  VESKO_ASSIGN_OR_RETURN(pid_t pid, Spawn(path, argv, -1, POSIX_SPAWN_SETSID));
  std::thread([pid] { (void)WaitFor(pid); }).detach();
  return {};
}

}  // namespace vesko::process
