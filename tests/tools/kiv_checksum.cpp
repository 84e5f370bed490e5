// Prints Kiv's checksums of a file so that an outside oracle can compare them.
//   kiv_checksum all DATA        one line per method: "crc32 N", "adler32 N", "tcp N", "md5 HEX", ...
//   kiv_checksum hmac DATA KEY   one line per digest method: "md5 HEX", ..., the HMAC of DATA under KEY
// Integers print in decimal, unsigned. Exit status 2 on bad use or an unreadable file.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "io/checksum.h"

namespace {

using kiv::checksum::Method;

std::optional<std::vector<std::uint8_t>> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::string hex(kiv::Bytes data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

constexpr Method digest_methods[] = {Method::md5, Method::sha1, Method::sha256, Method::sha384, Method::sha512};

std::string spelling(Method method) {
  for (const auto& word : kiv::checksum::method_words)
    if (word.method == method) return std::string(word.spelling);
  return "?";
}

void print_all(kiv::Bytes data) {
  std::cout << "crc32 " << kiv::checksum::crc32(data) << '\n';
  std::cout << "adler32 " << kiv::checksum::adler32(data) << '\n';
  std::cout << "tcp " << kiv::checksum::tcp(data) << '\n';
  for (Method m : digest_methods)
    std::cout << spelling(m) << ' ' << hex(kiv::crypto::hash(data, kiv::checksum::method_id(m)).view()) << '\n';
}

void print_hmacs(kiv::Bytes data, kiv::Bytes key) {
  for (Method m : digest_methods) {
    const auto digest = kiv::checksum::hmac(data, key, m, std::cerr);
    std::cout << spelling(m) << ' ' << (digest ? hex(digest->view()) : "none") << '\n';
  }
}

int usage() {
  std::cerr << "usage: kiv_checksum all DATA | kiv_checksum hmac DATA KEY\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const bool hmac = command == "hmac";
  if (!(command == "all" && argc == 3) && !(hmac && argc == 4)) return usage();
  const auto data = read_file(argv[2]);
  const auto key = hmac ? read_file(argv[3]) : std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>());
  if (!data || !key) {
    std::cerr << "kiv_checksum: cannot read input\n";
    return 2;
  }
  try {
    if (hmac)
      print_hmacs(*data, *key);
    else
      print_all(*data);
  } catch (const std::exception& e) {
    std::cerr << "kiv_checksum: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
