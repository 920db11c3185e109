// A link emulator in user space: forwards IP packets between two TUN devices, each in a
// network namespace of its own, through a bottleneck with a bit rate, a bounded tail-drop
// queue, random loss and a fixed one-way delay (half the round trip) in each direction.
// The kernel of the bench machines has no netem, so bench/h3_link.sh shapes its links here.
//
// Usage: vesko_linkemu --a NS:DEV --b NS:DEV [--rate-mbit R] [--rtt-ms T] [--loss P]
//                      [--queue-packets N | --queue-ms M] [--seed S]
//   NS is a name under /var/run/netns ("-" for the namespace we run in); DEV a TUN device
//   there (ip tuntap add mode tun name DEV), or one this program creates.
// On SIGINT or SIGTERM it prints its counters and CPU time to stderr and exits 0.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxPacket = 2048;  // the devices run a 1500-byte MTU
constexpr int kReadBatch = 64;       // packets read from one device per wake-up

volatile sig_atomic_t stop_requested = 0;
void onSignal(int) { stop_requested = 1; }

uint64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "vesko_linkemu: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void dieErrno(const std::string& what) { die(what + ": " + std::strerror(errno)); }

// splitmix64: small, fast and reproducible from its seed.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  double Uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

struct Packet {
  uint64_t due_ns = 0;  // when it leaves the far end of the link
  uint32_t len = 0;
  unsigned char data[kMaxPacket];
};

// Packets are recycled: at 1 Gbit/s a fresh allocation per packet shows in the profile.
class PacketPool {
 public:
  std::unique_ptr<Packet> Get() {
    if (free_.empty()) return std::make_unique<Packet>();
    auto p = std::move(free_.back());
    free_.pop_back();
    return p;
  }
  void Put(std::unique_ptr<Packet> p) { free_.push_back(std::move(p)); }

 private:
  std::vector<std::unique_ptr<Packet>> free_;
};

struct Settings {
  double rate_bps = 1e9;
  double rtt_ms = 0;
  double loss = 0;
  long queue_packets = -1;  // -1: derived from queue_ms or the bandwidth-delay product
  double queue_ms = -1;
  uint64_t seed = 1;
};

struct Counters {
  uint64_t in = 0, out = 0, bytes_out = 0, lost = 0, tail_dropped = 0, write_failed = 0;
};

// One direction of the link. Every packet takes the same delay after the bottleneck, so
// departures keep arrival order and a FIFO is the whole timer queue.
class Direction {
 public:
  Direction(const Settings& s, int to_fd, Random& rng, PacketPool& pool)
      : to_fd_(to_fd), rng_(rng), pool_(pool), rate_bps_(s.rate_bps), loss_(s.loss),
        owd_ns_(static_cast<uint64_t>(s.rtt_ms * 1e6 / 2)) {
    // The queue bound is in bytes of backlog at the bottleneck; a packet that would wait
    // beyond it is dropped at the tail, as a router's FIFO would.
    double bytes;
    if (s.queue_packets >= 0) {
      bytes = static_cast<double>(s.queue_packets) * 1500;
    } else if (s.queue_ms >= 0) {
      bytes = s.rate_bps / 8 * s.queue_ms / 1e3;
    } else {
      // One bandwidth-delay product plus 64 full packets.
      bytes = s.rate_bps / 8 * s.rtt_ms / 1e3 + 64 * 1500;
    }
    queue_limit_ns_ = static_cast<uint64_t>(bytes * 8 / s.rate_bps * 1e9);
  }

  void Arrive(std::unique_ptr<Packet> p, uint64_t now) {
    ++counters.in;
    if (loss_ > 0 && rng_.Uniform() < loss_) {
      ++counters.lost;
      pool_.Put(std::move(p));
      return;
    }
    uint64_t start = link_free_ns_ > now ? link_free_ns_ : now;
    if (start - now > queue_limit_ns_) {
      ++counters.tail_dropped;
      pool_.Put(std::move(p));
      return;
    }
    link_free_ns_ = start + static_cast<uint64_t>(p->len * 8.0 / rate_bps_ * 1e9);
    p->due_ns = link_free_ns_ + owd_ns_;
    line_.push_back(std::move(p));
  }

  // Writes out every packet that is due; returns when the next one is (0: none waiting).
  uint64_t Deliver(uint64_t now) {
    while (!line_.empty() && line_.front()->due_ns <= now) {
      auto p = std::move(line_.front());
      line_.pop_front();
      if (write(to_fd_, p->data, p->len) == static_cast<ssize_t>(p->len)) {
        ++counters.out;
        counters.bytes_out += p->len;
      } else {
        ++counters.write_failed;
      }
      pool_.Put(std::move(p));
    }
    return line_.empty() ? 0 : line_.front()->due_ns;
  }

  Counters counters;

 private:
  int to_fd_;
  Random& rng_;
  PacketPool& pool_;
  double rate_bps_;
  double loss_;
  uint64_t owd_ns_;
  uint64_t queue_limit_ns_ = 0;
  uint64_t link_free_ns_ = 0;
  std::deque<std::unique_ptr<Packet>> line_;
};

// Opens TUN device `dev` inside namespace `ns` and comes back to our own namespace.
int openTun(const std::string& ns, const std::string& dev) {
  int home = -1;
  if (ns != "-") {
    home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) dieErrno("open /proc/self/ns/net");
    std::string path = "/var/run/netns/" + ns;
    int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) dieErrno("open " + path);
    if (setns(target, CLONE_NEWNET) != 0) dieErrno("setns " + ns);
    close(target);
  }
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) dieErrno("open /dev/net/tun");
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (dev.size() >= IFNAMSIZ) die("device name too long: " + dev);
  std::memcpy(ifr.ifr_name, dev.c_str(), dev.size());
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) dieErrno("TUNSETIFF " + dev + " in " + ns);
  if (home >= 0) {
    if (setns(home, CLONE_NEWNET) != 0) dieErrno("setns back");
    close(home);
  }
  return fd;
}

void usage() {
  std::fprintf(
      stderr,
      "usage: vesko_linkemu --a NS:DEV --b NS:DEV [--rate-mbit R] [--rtt-ms T] [--loss P]\n"
      "                     [--queue-packets N | --queue-ms M] [--seed S]\n");
  std::exit(2);
}

std::pair<std::string, std::string> splitEnd(const std::string& s) {
  size_t colon = s.find(':');
  if (colon == std::string::npos) usage();
  return {s.substr(0, colon), s.substr(colon + 1)};
}

struct Cpu {
  double user = 0, sys = 0;
};

// Most of the time is system time: a write to a TUN device runs the receiving side's
// network stack in our context.
Cpu cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {sec(ru.ru_utime), sec(ru.ru_stime)};
}

void report(const char* name, const Counters& c) {
  std::fprintf(stderr,
               "vesko_linkemu: %s: in %llu, out %llu (%llu bytes), lost %llu, tail-dropped %llu, "
               "write failed %llu\n",
               name, static_cast<unsigned long long>(c.in), static_cast<unsigned long long>(c.out),
               static_cast<unsigned long long>(c.bytes_out),
               static_cast<unsigned long long>(c.lost),
               static_cast<unsigned long long>(c.tail_dropped),
               static_cast<unsigned long long>(c.write_failed));
}

int run(int argc, char** argv) {
  Settings s;
  std::string a_spec, b_spec;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--a") a_spec = value();
    else if (arg == "--b") b_spec = value();
    else if (arg == "--rate-mbit") s.rate_bps = std::stod(value()) * 1e6;
    else if (arg == "--rtt-ms") s.rtt_ms = std::stod(value());
    else if (arg == "--loss") s.loss = std::stod(value());
    else if (arg == "--queue-packets") s.queue_packets = std::stol(value());
    else if (arg == "--queue-ms") s.queue_ms = std::stod(value());
    else if (arg == "--seed") s.seed = std::stoull(value());
    else usage();
  }
  if (a_spec.empty() || b_spec.empty() || s.rate_bps <= 0 || s.rtt_ms < 0 || s.loss < 0 ||
      s.loss >= 1)
    usage();

  // Sub-millisecond timers: the default 50 us slack is a visible share of a 1 ms delay.
  prctl(PR_SET_TIMERSLACK, 1UL);
  auto [a_ns, a_dev] = splitEnd(a_spec);
  auto [b_ns, b_dev] = splitEnd(b_spec);
  int fd_a = openTun(a_ns, a_dev);
  int fd_b = openTun(b_ns, b_dev);

  // The signals are let in only while waiting, so a stop is never missed between checks.
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  Random rng(s.seed);
  PacketPool pool;
  Direction a_to_b(s, fd_b, rng, pool);
  Direction b_to_a(s, fd_a, rng, pool);
  std::fprintf(stderr, "vesko_linkemu: %s <-> %s, %.1f Mbit/s, RTT %.1f ms, loss %.4f, seed %llu\n",
               a_spec.c_str(), b_spec.c_str(), s.rate_bps / 1e6, s.rtt_ms, s.loss,
               static_cast<unsigned long long>(s.seed));

  pollfd fds[2] = {{fd_a, POLLIN, 0}, {fd_b, POLLIN, 0}};
  Direction* from[2] = {&a_to_b, &b_to_a};
  std::unique_ptr<Packet> spare;
  Cpu cpu_start = cpuSeconds();
  uint64_t wall_start = nowNs();
  while (!stop_requested) {
    uint64_t now = nowNs();
    uint64_t next_a = a_to_b.Deliver(now);
    uint64_t next_b = b_to_a.Deliver(now);
    uint64_t next = next_a == 0 ? next_b : (next_b == 0 ? next_a : std::min(next_a, next_b));

    timespec timeout{};
    timespec* tp = nullptr;
    if (next != 0) {
      now = nowNs();
      uint64_t wait = next > now ? next - now : 0;
      timeout.tv_sec = static_cast<time_t>(wait / 1'000'000'000ull);
      timeout.tv_nsec = static_cast<long>(wait % 1'000'000'000ull);
      tp = &timeout;
    }
    int ready = ppoll(fds, 2, tp, &waiting);
    if (ready < 0) {
      if (errno == EINTR) continue;
      dieErrno("ppoll");
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      for (int n = 0; n < kReadBatch; ++n) {
        if (!spare) spare = pool.Get();
        ssize_t got = read(fds[i].fd, spare->data, kMaxPacket);
        if (got <= 0) break;
        spare->len = static_cast<uint32_t>(got);
        from[i]->Arrive(std::exchange(spare, nullptr), nowNs());
      }
    }
  }
  Cpu end = cpuSeconds();
  double user = end.user - cpu_start.user, sys = end.sys - cpu_start.sys;
  double wall = static_cast<double>(nowNs() - wall_start) / 1e9;
  report((a_spec + " -> " + b_spec).c_str(), a_to_b.counters);
  report((b_spec + " -> " + a_spec).c_str(), b_to_a.counters);
  std::fprintf(
      stderr,
      "vesko_linkemu: cpu %.2f s (user %.2f, sys %.2f) over %.2f s wall (%.0f%% of a core)\n",
      user + sys, user, sys, wall, wall > 0 ? 100 * (user + sys) / wall : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
