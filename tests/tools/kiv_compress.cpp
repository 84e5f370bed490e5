// Lets outside oracles drive Kiv's compression back ends and the LZ format.
//
//   kiv_compress compress METHOD [LEVEL]      standard input -> standard output
//   kiv_compress decompress METHOD            standard input -> standard output
//   kiv_compress time METHOD LEVEL FILE N     best of N runs, in seconds and bytes:
//                                             "compress decompress decompress_measured packed_size"
//
// METHOD is deflate, zlib, gzip or lz. Buffers are sized the way the compress and decompress natives
// size them: a first guess (or a measuring pass), then one more call with the room reported. A
// refusal exits with the back end's status (or 9 for the LZ format) after printing it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "io/compression.h"
#include "io/deflate.h"
#include "io/inflate.h"
#include "io/lz.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace status = kiv::compression::status;

struct Codec {
  kiv::compression::CompressFn compress;
  kiv::compression::DecompressFn decompress;
};

bool find_codec(std::string_view method, Codec& codec) {
  if (method == "deflate") codec = {kiv::deflate::compress, kiv::inflate::decompress};
  else if (method == "zlib") codec = {kiv::zlib::compress, kiv::zlib::decompress};
  else if (method == "gzip") codec = {kiv::gzip::compress, kiv::gzip::decompress};
  else return false;
  return true;
}

int compress_with(std::string_view method, const Bytes& in, int level, Bytes& out) {
  if (method == "lz") {
    out.assign(in.size() > 8 ? in.size() : 8, 0);
    const int32_t size = kiv::lz::compress(in.data(), int32_t(in.size()), out.data());
    if (size < 0) return 9;
    out.resize(size_t(size));
    return 0;
  }
  Codec codec;
  if (!find_codec(method, codec)) return -1;
  const int32_t n = int32_t(in.size());
  int32_t room = n + (n >> 11) + 32;
  int result = status::too_small;
  for (int attempt = 0; attempt < 2 && result == status::too_small; ++attempt) {
    out.assign(size_t(room), 0);
    result = codec.compress(out.data(), room, in.data(), n, level);
  }
  if (result == status::ok) out.resize(size_t(room));
  return result;
}

int decompress_with(std::string_view method, const Bytes& in, Bytes& out) {
  if (method == "lz") {
    int32_t size = 0;
    uint8_t* unpacked = kiv::lz::decompress(in.data(), in.size(), &size);
    if (unpacked == nullptr) return 9;
    out.assign(unpacked, unpacked + size);
    kiv::lz::free_buffer(unpacked);
    return 0;
  }
  Codec codec;
  if (!find_codec(method, codec)) return -1;
  int32_t room = 0;
  int result = codec.decompress(nullptr, room, in.data(), int32_t(in.size()));
  for (int attempt = 0; attempt < 2 && result == status::too_small; ++attempt) {
    out.assign(size_t(room), 0);
    result = codec.decompress(out.data(), room, in.data(), int32_t(in.size()));
  }
  if (result == status::ok) out.resize(size_t(room));
  return result;
}

Bytes read_all(std::FILE* f) {
  Bytes data;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + got);
  return data;
}

// Times compression, decompression into a buffer of the known size (one call), and decompression
// as the decompress native does it (a measuring pass first).
int time_codec(std::string_view method, int level, const char* path, int repeats) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 2;
  const Bytes in = read_all(f);
  std::fclose(f);
  Codec codec;
  const bool has_codec = find_codec(method, codec);
  Bytes packed, unpacked(in.size());
  double best[3] = {1e30, 1e30, 1e30};
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (compress_with(method, in, level, packed) != 0) return 3;
    auto t1 = std::chrono::steady_clock::now();
    if (has_codec) {
      int32_t room = int32_t(unpacked.size());
      if (codec.decompress(unpacked.data(), room, packed.data(), int32_t(packed.size())) != 0) return 4;
    }
    auto t2 = std::chrono::steady_clock::now();
    if (decompress_with(method, packed, unpacked) != 0 || unpacked != in) return 4;
    auto t3 = std::chrono::steady_clock::now();
    const double times[3] = {std::chrono::duration<double>(t1 - t0).count(),
                             std::chrono::duration<double>(t2 - t1).count(),
                             std::chrono::duration<double>(t3 - t2).count()};
    for (int k = 0; k < 3; ++k) best[k] = std::min(best[k], times[k]);
  }
  std::printf("%.6f %.6f %.6f %zu\n", best[0], best[1], best[2], packed.size());
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: kiv_compress compress|decompress METHOD [LEVEL] | time METHOD LEVEL FILE N\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view op = argv[1], method = argv[2];
  if (op == "time") {
    if (argc != 6) return usage();
    return time_codec(method, std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
  }
  const Bytes in = read_all(stdin);
  Bytes out;
  int result;
  if (op == "compress") result = compress_with(method, in, argc > 3 ? std::atoi(argv[3]) : -1, out);
  else if (op == "decompress") result = decompress_with(method, in, out);
  else return usage();
  if (result < 0) return usage();
  if (result != 0) {
    std::fprintf(stderr, "status %d\n", result);
    return result;
  }
  if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
