// Lets outside oracles drive Kiv's number text and arithmetic: one request per input line, one
// answer per output line.
//
//   kiv_float mold              HEX            -> molded text (shortest digits, point flag)
//   kiv_float digits N          HEX            -> "DIGITS DECPT SIGN" (N significant, 0 = shortest)
//   kiv_float form KIND PRETTY  HEX            -> the text form of that kind
//   kiv_float read SHIFT        TEXT           -> "HEX LEFTOVER"
//   kiv_float scan-integer      TEXT           -> "VALUE ERROR" (UTF-8 text read as code points)
//   kiv_float scan-float WIDTH  TEXT           -> "HEX ERROR" (units of WIDTH bytes: 1, 2 or 4, the default)
//   kiv_float int-math          "OP A B"       -> "int V", "float HEX" or "error STATUS"
//   kiv_float int-power         "A B"          -> the same forms
//
// HEX is the 16-digit bit pattern of a double.

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/number_math.h"
#include "datatypes/scalar/number_scan.h"

namespace {

using kiv::number_math::IntegerResult;
using kiv::number_math::MathStatus;

double from_hex(const std::string& text) {
  return std::bit_cast<double>(static_cast<uint64_t>(std::strtoull(text.c_str(), nullptr, 16)));
}

void append_hex(std::string& out, double value) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, std::bit_cast<uint64_t>(value));
  out += buf;
}

const char* status_name(MathStatus status) {
  switch (status) {
    case MathStatus::ok:
      return "ok";
    case MathStatus::zero_divide:
      return "zero-divide";
    case MathStatus::overflow:
      return "overflow";
    case MathStatus::type_limit:
      return "type-limit";
    case MathStatus::cannot_use:
      return "cannot-use";
    case MathStatus::bad_operation:
      return "bad-operation";
  }
  return "?";
}

void append_integer_result(std::string& out, const IntegerResult& result) {
  if (result.status != MathStatus::ok) {
    out += "error ";
    out += status_name(result.status);
  } else if (result.is_float) {
    out += "float ";
    append_hex(out, result.float_value);
  } else {
    out += "int ";
    out += std::to_string(result.value);
  }
}

// Decodes UTF-8 into 4-byte units so that the scanners see code points, as from a string buffer.
std::vector<uint32_t> code_points(const std::string& text) {
  std::vector<uint32_t> units;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) c = c << 6 | (text[i + k] & 0x3F);
    units.push_back(c);
    i += length;
  }
  return units;
}

// The code points as little-endian units of `width` bytes (each must fit).
std::vector<uint8_t> units_of_width(const std::vector<uint32_t>& code_points, int width) {
  std::vector<uint8_t> bytes;
  for (uint32_t c : code_points) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(c >> (8 * i)));
  }
  return bytes;
}

int usage() {
  std::fputs("usage: kiv_float mold|digits N|form KIND PRETTY|read SHIFT|scan-integer|scan-float|int-math|int-power\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::ios::sync_with_stdio(false);
  std::string mode = argv[1];
  int arg1 = argc > 2 ? std::atoi(argv[2]) : 0;
  int arg2 = argc > 3 ? std::atoi(argv[3]) : 0;
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    if (mode == "mold") {
      out += kiv::float_::form_into(from_hex(line), 0, true).view();
    } else if (mode == "digits") {
      kiv::dtoa::Digits d = kiv::dtoa::float_to_text(from_hex(line), arg1, true);
      out += d.text.view();
      out += ' ' + std::to_string(d.decpt) + ' ' + (d.negative ? "1" : "0");
    } else if (mode == "form") {
      out += kiv::float_::to_text(from_hex(line), static_cast<kiv::float_::TextKind>(arg1), arg2 != 0).view();
    } else if (mode == "read") {
      std::size_t leftover = 0;
      double value = kiv::dtoa::text_to_float(line.data(), line.data() + line.size(), arg1, leftover);
      append_hex(out, value);
      out += ' ' + std::to_string(leftover);
    } else if (mode == "scan-integer" || mode == "scan-float") {
      std::vector<uint32_t> units = code_points(line);
      kiv::numscan::ScanError error;
      if (mode == "scan-integer") {
        out += std::to_string(kiv::numscan::integer(units.data(), static_cast<int64_t>(units.size()), 4, error));
      } else {
        int width = arg1 == 1 || arg1 == 2 ? arg1 : 4;
        std::vector<uint8_t> narrow = units_of_width(units, width);
        append_hex(out, kiv::numscan::float_(narrow.data(), static_cast<int64_t>(units.size()), width, error));
      }
      out += ' ' + std::to_string(static_cast<int>(error));
    } else if (mode == "int-math") {
      int op = 0;
      long long a = 0;
      long long b = 0;
      std::sscanf(line.c_str(), "%d %lld %lld", &op, &a, &b);
      append_integer_result(out, kiv::number_math::integer_math_op(static_cast<int32_t>(a), static_cast<int32_t>(b), op));
    } else if (mode == "int-power") {
      long long a = 0;
      long long b = 0;
      std::sscanf(line.c_str(), "%lld %lld", &a, &b);
      append_integer_result(out, kiv::number_math::integer_power(static_cast<int32_t>(a), static_cast<int32_t>(b)));
    } else {
      return usage();
    }
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
