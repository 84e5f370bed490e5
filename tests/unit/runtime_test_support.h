#pragma once
// Helpers shared by the runtime's unit tests: capturing what reaches standard output through a pipe or a
// pseudo-terminal, and giving a test a system heap of its own.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "runtime/heap.h"
#include "runtime/record.h"
#include "runtime/stdout.h"

namespace kiv::testing {

// Directs the runtime's standard output to a pipe or to a pseudo-terminal (raw mode, so the terminal adds
// nothing of its own, 100 columns by 30 rows) and hands back the bytes that arrived. The runtime decides by
// itself whether the descriptor is a terminal.
class OutputCapture {
 public:
  enum Kind { pipe, terminal };

  explicit OutputCapture(Kind kind) {
    if (kind == pipe) {
      int fds[2];
      if (::pipe(fds) == 0) read_fd_ = fds[0], write_fd_ = fds[1];
    } else {
      struct termios raw {};
      cfmakeraw(&raw);
      struct winsize size {};
      size.ws_col = 100;
      size.ws_row = 30;
      openpty(&read_fd_, &write_fd_, nullptr, &raw, &size);
    }
    stdout_::init_for(write_fd_, isatty(write_fd_) == 1);
  }

  // Standard output goes back to descriptor 1, chosen as start-up chooses it.
  ~OutputCapture() {
    stdout_::flush();
    stdout_::init();
    ::close(write_fd_);
    ::close(read_fd_);
  }

  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  bool ready() const { return read_fd_ >= 0 && write_fd_ >= 0; }

  // Everything written since the last call. A marker byte that printed text never holds is written behind
  // the output, because a terminal passes bytes on asynchronously.
  std::string take() {
    stdout_::flush();
    const char marker = '\x01';
    (void)!::write(write_fd_, &marker, 1);
    std::string got;
    char buf[4096];
    while (got.empty() || got.back() != marker) {
      struct pollfd p {read_fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::read(read_fd_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    if (!got.empty() && got.back() == marker) got.pop_back();
    return got;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Gives a test an empty system heap list of its own; afterwards frees what the test left in it and puts
// back the list of the blocks that existed before, which the test neither saw nor freed.
class IsolatedHeap {
 public:
  IsolatedHeap() : head_(runtime_record().heap_head), tail_(runtime_record().heap_tail) {
    runtime_record().heap_head = runtime_record().heap_tail = nullptr;
  }
  ~IsolatedHeap() {
    sys::free_all();
    runtime_record().heap_head = head_;
    runtime_record().heap_tail = tail_;
  }
  IsolatedHeap(const IsolatedHeap&) = delete;
  IsolatedHeap& operator=(const IsolatedHeap&) = delete;

 private:
  HeapBlock* head_;
  HeapBlock* tail_;
};

}  // namespace kiv::testing
