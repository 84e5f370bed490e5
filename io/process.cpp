// Child processes over POSIX: fork and exec with a close-on-exec pipe that reports a failed exec, non-blocking pipes drained in one poll loop, and
// a SIGCHLD handler that reaps the children nobody waits for.

#include "io/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

extern char** environ;

namespace kiv::process {

namespace {

// ---- Descriptors -----------------------------------------------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Moves a descriptor above the standard three (they may be closed in Kiv, so a new descriptor can land there
// and then be overwritten by the child's own redirections); the result is close-on-exec.
Fd above_standard(int fd) {
  if (fd < 0 || fd > 2) return Fd(fd);
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return Fd(moved);
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end = above_standard(ends[0]);
  write_end = above_standard(ends[1]);
  return read_end.open() && write_end.open();
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Redirection files are opened without blocking (a FIFO with no one at its other end would otherwise hang Kiv
// here; for output it fails at once instead), then handed to the child as ordinary blocking descriptors. A
// folder is no input: reading it would only fail inside the child.
Fd open_redirection(const std::string& path, int flags) {
  Fd fd = above_standard(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
  struct stat st;
  if (fd.open() && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    fd.reset();
    errno = EISDIR;
  }
  if (fd.open()) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Fd open_input_file(const std::string& path) { return open_redirection(path, O_RDONLY); }

Fd open_output_file(const std::string& path) { return open_redirection(path, O_WRONLY | O_CREAT | O_APPEND); }

// ---- Children that run on unwaited -------------------------------------------------------------------------

// Slots hold pids (0: free). Only the sweep empties a slot, and only after reaping that very pid, so a waited
// child is never taken by it.
constexpr int tracked_slots = 4096;
std::atomic<pid_t> tracked[tracked_slots];
std::atomic<bool> sweeping{false};
std::atomic<bool> sweep_again{false};
struct sigaction previous_sigchld {};
bool handler_installed = false;

void sweep_once() {
  for (auto& slot : tracked) {
    pid_t pid = slot.load(std::memory_order_acquire);
    if (pid <= 0) continue;
    int status;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) slot.store(0, std::memory_order_release);
  }
}

// Async-signal-safe; it may run in the handler on any thread and directly from run. One sweeper at a time:
// a sweep asked for while another runs is done by the running one before it stops.
void sweep() {
  int saved = errno;
  sweep_again.store(true);
  while (sweep_again.load() && !sweeping.exchange(true)) {
    sweep_again.store(false);
    sweep_once();
    sweeping.store(false);
  }
  errno = saved;
}

void on_sigchld(int signal, siginfo_t* info, void* context) {
  sweep();
  if (previous_sigchld.sa_flags & SA_SIGINFO) {
    if (previous_sigchld.sa_sigaction) previous_sigchld.sa_sigaction(signal, info, context);
  } else if (previous_sigchld.sa_handler != SIG_DFL && previous_sigchld.sa_handler != SIG_IGN) {
    previous_sigchld.sa_handler(signal);
  }
}

void install_reaper() {
  if (handler_installed) return;
  struct sigaction sa {};
  sa.sa_sigaction = on_sigchld;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, &previous_sigchld);
  handler_installed = true;
}

// A slot held for a child about to start (-1 until its pid is known; the sweep skips it). Null when every
// slot is taken by a child still running.
std::atomic<pid_t>* reserve_slot() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (auto& slot : tracked) {
      pid_t expected = 0;
      if (slot.compare_exchange_strong(expected, -1)) return &slot;
    }
    sweep();
  }
  return nullptr;
}

// ---- Starting --------------------------------------------------------------------------------------------

// The child's three standard descriptors (-1: inherit Kiv's own).
struct Streams {
  int in = -1, out = -1, err = -1;
};

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return exit_code(status);
}

// The places to try for the program, worked out before the fork (the child may only make async-signal-safe
// calls): with a slash or without the search, the name itself; otherwise each folder of PATH in turn.
std::vector<std::string> candidates_of(const Request& request) {
  const std::string& name = request.argv[0];
  if (!request.search_path || name.find('/') != std::string::npos) return {name};
  const char* path = ::getenv("PATH");
  std::string folders = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t colon = folders.find(':', at);
    std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    out.push_back(folder.empty() ? name : folder + "/" + name);  // an empty entry is the current folder
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return out;
}

// In the child, between fork and exec: standard streams in place, every other descriptor but the report
// pipe closed (that one closes on exec), signal dispositions reset and the mask emptied, then the program. Only
// async-signal-safe calls; a failure writes errno to the report pipe.
[[noreturn]] void become_child(const Streams& streams, char* const* argv, char* const* paths, int report,
                               const sigset_t& empty_mask) {
  int moves[3] = {streams.in, streams.out, streams.err};
  for (int target = 0; target < 3; ++target)
    if (moves[target] >= 0 && ::dup2(moves[target], target) < 0) goto failed;
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
  {
    // Handlers would run Kiv's code in a copy of Kiv: every caught signal goes back to its default first
    // (exec would do so too, but only at its end). Kiv ignores SIGPIPE and SIGXFSZ for itself; the child
    // gets their default. Other ignored signals were ignored when Kiv started, and stay so.
    struct sigaction action {};
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &action) != 0) continue;
      bool caught = (action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
      if (caught || sig == SIGPIPE || sig == SIGXFSZ) {
        struct sigaction reset {};
        reset.sa_handler = SIG_DFL;
        ::sigaction(sig, &reset, nullptr);
      }
    }
    ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
  }
  {
    int error = ENOENT;
    for (char* const* path = paths; *path; ++path) {
      ::execve(*path, argv, environ);
      // As a PATH search does: a folder that lacks the program or cannot be searched is skipped, but a
      // permission fault is what is reported when no folder has a program to run.
      if (errno == EACCES) error = EACCES;
      else if (errno != ENOENT && errno != ENOTDIR) {
        error = errno;
        break;
      }
    }
    errno = error;
  }
failed:
  int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

bool spawn(const Request& request, const Streams& streams, pid_t& pid, int& error) {
  std::vector<std::string> candidates = candidates_of(request);
  std::vector<char*> argv, paths;
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& c : candidates) paths.push_back(const_cast<char*>(c.c_str()));
  paths.push_back(nullptr);

  Fd report_read, report_write;
  if (!make_pipe(report_read, report_write)) {
    error = errno;
    return false;
  }
  // No handler may run in the child before it has reset them; the child empties its mask before exec.
  sigset_t all, before, empty;
  sigfillset(&all);
  sigemptyset(&empty);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid = ::fork();
  if (pid == 0) become_child(streams, argv.data(), paths.data(), report_write.get(), empty);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    error = fork_error;
    return false;
  }
  report_write.reset();
  // The report pipe closes on a successful exec: no bytes then; otherwise the child's errno.
  int reported = 0;
  ssize_t got;
  while ((got = ::read(report_read.get(), &reported, sizeof reported)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return true;
  reap(pid);
  error = reported;
  return false;
}

void pause_milliseconds(long ms) {
  struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// SIGTERM first so that the child can tidy up, then SIGKILL if it is still there after the grace.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int waited = 0; waited < 500; waited += 10) {
    int status;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) return;
    pause_milliseconds(10);
  }
  ::kill(pid, SIGKILL);
  reap(pid);
}

bool (*interrupt_pending)() = nullptr;

// ---- The exchange ------------------------------------------------------------------------------------------

enum class Exchange { done, too_long, interrupted };

struct Drain {
  Fd fd;
  std::vector<uint8_t>* into = nullptr;
};

// Reads what is there; false when the stream has ended.
bool drain_some(Drain& d) {
  constexpr size_t chunk = 64 * 1024;
  for (;;) {
    size_t had = d.into->size();
    d.into->resize(had + chunk);
    ssize_t got = ::read(d.fd.get(), d.into->data() + had, chunk);
    d.into->resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream or a read error: either way nothing more comes
  }
}

// Writes what the pipe takes; false when feeding is over (all written, or the child closed its input).
bool feed_some(int fd, const std::vector<uint8_t>& data, size_t& at) {
  while (at < data.size()) {
    size_t n = std::min<size_t>(data.size() - at, 64 * 1024);
    ssize_t put = ::write(fd, data.data() + at, n);
    if (put > 0) {
      at += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // EPIPE: the child will read no more
  }
  return false;
}

Exchange exchange(Fd& feed, const std::vector<uint8_t>& input, Drain (&drains)[2], size_t limit) {
  size_t fed = 0;
  if (feed.open() && input.empty()) feed.reset();
  for (;;) {
    pollfd fds[3];
    int count = 0, feed_at = -1, drain_at[2] = {-1, -1};
    if (feed.open()) feed_at = count, fds[count++] = {feed.get(), POLLOUT, 0};
    for (int i = 0; i < 2; ++i)
      if (drains[i].fd.open()) drain_at[i] = count, fds[count++] = {drains[i].fd.get(), POLLIN, 0};
    if (count == 0) return Exchange::done;
    int ready = ::poll(fds, static_cast<nfds_t>(count), interrupt_pending ? 100 : -1);
    if (interrupt_pending && interrupt_pending()) return Exchange::interrupted;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Exchange::done;
    }
    if (feed_at >= 0 && fds[feed_at].revents && !feed_some(feed.get(), input, fed)) feed.reset();
    for (int i = 0; i < 2; ++i) {
      if (drain_at[i] < 0 || !fds[drain_at[i]].revents) continue;
      bool more = drain_some(drains[i]);
      if (drains[i].into->size() > limit) return Exchange::too_long;
      if (!more) drains[i].fd.reset();
    }
  }
}

}  // namespace

void set_interrupt_check(bool (*pending)()) { interrupt_pending = pending; }

void init_output() {
  for (auto& slot : tracked) slot.store(0);
}

int tracked_children() {
  sweep();
  int n = 0;
  for (auto& slot : tracked) n += slot.load() > 0;
  return n;
}

Result run(Request& request) {
  Result result;
  bool redirected = request.input.kind != Input::inherit || request.output.kind != Output::discard ||
                    request.error.kind != Output::discard;
  bool wait = request.wait || redirected;
  if (request.argv.empty()) return result;

  Streams streams;
  Fd child_in, feed, input_file;
  if (request.input.kind == Input::file) {
    input_file = open_input_file(request.input.path);
    if (!input_file.open()) {
      result.reason = std::strerror(errno);
      return result;
    }
    streams.in = input_file.get();
  }

  // An output file that cannot be opened stops the call before anything starts.
  Fd null_device = above_standard(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Fd files[2];
  Output* outputs[2] = {&request.output, &request.error};
  for (int i = 0; i < 2; ++i) {
    if (outputs[i]->kind != Output::file) continue;
    files[i] = open_output_file(outputs[i]->path);
    if (!files[i].open()) {
      result.outcome = Outcome::cannot_open;
      result.failed_stream = i + 1;
      result.reason = std::strerror(errno);
      return result;
    }
  }
  if (!null_device.open()) return result;

  if (request.input.kind == Input::bytes) {
    if (!make_pipe(child_in, feed)) return result;
    streams.in = child_in.get();
  }

  Drain drains[2];
  Fd child_ends[2];
  for (int i = 0; i < 2; ++i) {
    int& target = i == 0 ? streams.out : streams.err;
    switch (outputs[i]->kind) {
      case Output::discard: target = null_device.get(); break;
      case Output::file: target = files[i].get(); break;
      case Output::capture:
        if (!make_pipe(drains[i].fd, child_ends[i])) return result;
        drains[i].into = &outputs[i]->captured;
        target = child_ends[i].get();
        break;
    }
  }

  std::atomic<pid_t>* slot = nullptr;
  if (!wait) {
    install_reaper();
    slot = reserve_slot();
    if (!slot) {
      result.reason = "too many children running";
      return result;
    }
  }
  pid_t pid = 0;
  int error = 0;
  if (!spawn(request, streams, pid, error)) {
    if (slot) slot->store(0);
    result.reason = std::strerror(error);
    return result;
  }
  // The child holds its own copies now; ours would keep the pipes from ever reporting their end.
  child_in.reset();
  input_file.reset();
  for (Fd& end : child_ends) end.reset();
  for (Fd& file : files) file.reset();
  null_device.reset();

  if (slot) {
    slot->store(pid, std::memory_order_release);
    sweep();  // the child may have ended before its pid was in the table
    result.outcome = Outcome::started;
    result.value = pid;
    return result;
  }

  for (Drain& d : drains)
    if (d.fd.open()) set_nonblocking(d.fd.get());
  if (feed.open()) set_nonblocking(feed.get());
  switch (exchange(feed, request.input.data, drains, request.capture_limit)) {
    case Exchange::too_long:
      ::kill(pid, SIGKILL);
      reap(pid);
      result.outcome = Outcome::capture_too_long;
      return result;
    case Exchange::interrupted:
      stop(pid);
      result.outcome = Outcome::interrupted;
      return result;
    case Exchange::done: break;
  }
  // The wait may also be long (a child that closed its streams but runs on): it too answers an interrupt.
  if (interrupt_pending) {
    for (;;) {
      int status;
      pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        result.outcome = Outcome::exited;
        result.value = exit_code(status);
        return result;
      }
      if (got < 0 && errno != EINTR) return result;
      if (interrupt_pending()) {
        stop(pid);
        result.outcome = Outcome::interrupted;
        return result;
      }
      pause_milliseconds(10);
    }
  }
  result.outcome = Outcome::exited;
  result.value = reap(pid);
  return result;
}

}  // namespace kiv::process
