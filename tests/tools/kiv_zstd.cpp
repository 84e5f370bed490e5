// Command-line driver for the oracle tests: Zstandard through Kiv's own coder.
//   kiv_zstd d            decode standard input to standard output
//   kiv_zstd m            print the size the decoder measures without an output
//   kiv_zstd c LEVEL      encode standard input to standard output
// Exit status: 0 done, otherwise 10 + the coder's status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

#include "io/zstd_decode.h"
#include "io/zstd_encode.h"

namespace {

std::vector<uint8_t> read_stdin() {
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) data.insert(data.end(), buffer, buffer + n);
  return data;
}

int write_stdout(const uint8_t* data, size_t size) {
  return std::fwrite(data, 1, size, stdout) == size ? 0 : 3;
}

// Runs a coder the way the natives will: a first room, then at most one retry with the
// room the coder reports.
template <typename Coder>
int run_twice(const std::vector<uint8_t>& input, int32_t first_room, Coder coder) {
  std::vector<uint8_t> out(size_t(first_room > 0 ? first_room : 1));
  int32_t room = first_room;
  int status = coder(out.data(), room, input.data(), int32_t(input.size()));
  if (status == 1) {
    out.assign(size_t(room > 0 ? room : 1), 0);
    status = coder(out.data(), room, input.data(), int32_t(input.size()));
  }
  if (status != 0) return 10 + status;
  return write_stdout(out.data(), size_t(room));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kiv_zstd d|m|c LEVEL\n");
    return 64;
  }
  const std::vector<uint8_t> input = read_stdin();
  const int32_t n = int32_t(input.size());
  if (std::strcmp(argv[1], "d") == 0) {
    int32_t room = 0;
    int status = kiv::zstd::decompress(nullptr, room, input.data(), n);
    if (status > 1) return 10 + status;
    return run_twice(input, room, kiv::zstd::decompress);
  }
  if (std::strcmp(argv[1], "m") == 0) {
    int32_t room = 0;
    int status = kiv::zstd::decompress(nullptr, room, input.data(), n);
    if (status > 1) return 10 + status;
    std::printf("%d\n", room);
    return 0;
  }
  if (std::strcmp(argv[1], "c") == 0 && argc > 2) {
    const int level = std::atoi(argv[2]);
    return run_twice(input, n + (n >> 11) + 32, [level](uint8_t* o, int32_t& r, const uint8_t* i, int32_t l) {
      return kiv::zstd::compress(o, r, i, l, level);
    });
  }
  return 64;
}
