// Drives Kiv's UTF-8 and UTF-16 conversions for the oracle tests. One request per input line, one
// answer per output line; code points are comma-separated hex, bytes are plain hex.
//   load FLAG HEX        decode UTF-8 (FLAG 1: line breaks)  -> STATUS UNIT N CPS
//                        (STATUS done; incomplete with N the remainder; invalid with N the offset)
//   dfa HEX              table decoder, sequence by sequence -> CP.END ... (CP - for a reject)
//   enc UNIT FLAG CPS    code points to UTF-8                -> HEX, or invalid-char CP
//   lim UNIT ROOM CPS    code points to at most ROOM bytes    -> HEX
//   u16 FLAG HEX         decode UTF-16LE (FLAG 1: drop CR)    -> UNIT REPLACED CPS
//   e16 UNIT FLAG CPS    code points to UTF-16LE             -> HEX
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace {

namespace u = kiv::unicode;

// Takes two digits at a time and drops an odd last one, so "41f" gives the single byte 41. An
// empty string gives no bytes.
std::vector<uint8_t> parse_hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Empty items are skipped, so an absent field, read as an empty string, gives an empty list and
// ",41" gives just 41.
std::vector<uint32_t> parse_code_points(const std::string& list) {
  std::vector<uint32_t> cps;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) cps.push_back(static_cast<uint32_t>(std::stoul(item, nullptr, 16)));
  return cps;
}

// Lays the code points out as a text buffer of 1, 2 or 4 bytes each. The spare byte keeps the
// vector from being empty, so callers must work out the end from the number of code points, not
// from its size.
std::vector<uint8_t> to_units(const std::vector<uint32_t>& cps, int unit) {
  std::vector<uint8_t> units(cps.size() * unit + 1);
  for (size_t i = 0; i < cps.size(); ++i) u::write_unit(units.data() + i * unit, unit, cps[i]);
  return units;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string code_point_list(const uint8_t* data, size_t count, int unit) {
  std::string s;
  char buf[16];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%x" : "%x", u::read_unit(data + i * unit, unit));
    s += buf;
  }
  return s;
}

std::string load(int flag, const std::string& arg) {
  std::vector<uint8_t> in = parse_hex(arg);
  u::DecodedText t = u::decode_utf8(in, flag != 0);
  const char* status = t.status == u::DecodeStop::done         ? "done"
                       : t.status == u::DecodeStop::incomplete ? "incomplete"
                                                               : "invalid";
  // One number field serves two meanings: the offset of the bad sequence when the input is
  // invalid, else the count of bytes left over.
  size_t n = t.status == u::DecodeStop::invalid ? t.error_offset : t.remainder;
  std::string shown;
  // Only an invalid answer carries this extra last field, the offending bytes in hex after the
  // code points decoded so far.
  if (t.status == u::DecodeStop::invalid) {
    auto bytes = u::invalid_utf8_bytes(in, t.error_offset);
    shown = " " + hex(bytes.data(), bytes.size());
  }
  return std::string(status) + " " + std::to_string(t.unit) + " " + std::to_string(n) + " " +
         code_point_list(t.data.data(), t.count, t.unit) + shown;
}

std::string dfa(const std::string& arg) {
  std::vector<uint8_t> in = parse_hex(arg);
  const uint8_t* p = in.data();
  const uint8_t* end = p + in.size();
  std::string out;
  char buf[32];
  while (p < end) {
    int32_t cp;
    // A reject comes back as a negative code point and still moves p, which the loop relies on to
    // end. The printed offset is the position after the sequence, so "41" starts the answer with
    // "41.1".
    p = kiv::utf8::decode_char(p, end, cp);
    if (cp < 0)
      std::snprintf(buf, sizeof buf, "-.%zu ", static_cast<size_t>(p - in.data()));
    else
      std::snprintf(buf, sizeof buf, "%x.%zu ", cp, static_cast<size_t>(p - in.data()));
    out += buf;
  }
  out += "count=" + std::to_string(kiv::utf8::count_chars(in.data(), end));
  return out;
}

std::string encode(int unit, int flag, const std::string& arg) {
  std::vector<uint32_t> cps = parse_code_points(arg);
  std::vector<uint8_t> units = to_units(cps, unit);
  const uint8_t* end = units.data() + cps.size() * unit;
  try {
    // Measures first, then writes, so the two functions are checked against each other.
    size_t size = kiv::utf8::size_of(units.data(), end, unit);
    size_t lfs = 0;
    for (uint32_t cp : cps) lfs += cp == '\n';
    // With the flag each line feed takes one byte more than size_of counts. For 41,a that is 2 +
    // 1, plus a spare byte that keeps the buffer from being empty.
    std::vector<uint8_t> out(size + (flag ? lfs : 0) + 1);
    size_t n = u::units_to_utf8(units.data(), cps.size(), unit, flag != 0, out.data());
    // The count must match the measured size exactly; writing too little is reported as well as
    // too much.
    if (n != out.size() - 1) return "size mismatch";
    return hex(out.data(), n);
  } catch (const std::runtime_error& e) {
    return std::string("invalid-char ") + e.what();
  }
}

std::string limited(int unit, long room, const std::string& arg) {
  std::vector<uint32_t> cps = parse_code_points(arg);
  std::vector<uint8_t> units = to_units(cps, unit);
  // Eight guard bytes follow the allowed room, and the whole buffer starts as 0xEE. With room 3
  // the buffer has 11 bytes; if 2 are reported written, bytes 2 to 10 must still hold the fill.
  std::vector<uint8_t> out(room > 0 ? room + 8 : 8, 0xEE);
  size_t n = u::units_to_utf8_limited(units.data(), cps.size(), unit, out.data(), room);
  for (size_t i = n; i < out.size(); ++i)
    if (out[i] != 0xEE) return "wrote past its count";
  return hex(out.data(), n);
}

std::string utf16(int flag, const std::string& arg) {
  std::vector<uint8_t> in = parse_hex(arg);
  size_t count = in.size() / 2;
  // The unit is chosen by a first pass over the input, because the output must be sized before
  // decoding. One slot per UTF-16 unit is enough, since a surrogate pair shrinks to one code
  // point; r.count tells how many slots were filled.
  int unit = u::utf16_unit(in.data(), count);
  std::vector<uint8_t> out(count * unit + 1);
  u::Utf16Decoded r = u::decode_utf16_into(in.data(), count, out.data(), unit, flag != 0);
  return std::to_string(unit) + " " + std::to_string(r.replaced) + " " +
         code_point_list(out.data(), r.count, unit);
}

std::string encode16(int unit, int flag, const std::string& arg) {
  std::vector<uint32_t> cps = parse_code_points(arg);
  std::vector<uint8_t> units = to_units(cps, unit);
  size_t extra = u::utf16_extra_bytes(units.data(), units.data() + cps.size() * unit, unit);
  // One 16-bit unit per code point, plus the extra bytes halved into units for those that need a
  // surrogate pair. Unlike in encode, the count below is only held to an upper bound.
  std::vector<uint16_t> out(cps.size() + extra / 2 + 1);
  size_t n = u::units_to_utf16(units.data(), cps.size(), unit, flag != 0, out.data());
  if (n > cps.size() + extra / 2) return "overran its room";
  // The units are shown in memory order, which is UTF-16LE on a little-endian host.
  return hex(reinterpret_cast<const uint8_t*>(out.data()), n * 2);
}

// Missing fields stay empty, which is how empty text or bytes are given, but the numeric fields
// are required because stoi throws on an empty string. A blank line still gets an answer, keeping
// input and output lines in step.
std::string answer(const std::string& line) {
  std::stringstream in(line);
  std::string op, a, b, c;
  in >> op >> a >> b >> c;
  if (op == "load") return load(std::stoi(a), b);
  if (op == "dfa") return dfa(a);
  if (op == "enc") return encode(std::stoi(a), std::stoi(b), c);
  if (op == "lim") return limited(std::stoi(a), std::stol(b), c);
  if (op == "u16") return utf16(std::stoi(a), b);
  if (op == "e16") return encode16(std::stoi(a), std::stoi(b), c);
  return "unknown request";
}

}  // namespace

int main() {
  // Must come before any input or output. Afterwards C stdio output to stdout could appear out of
  // order with cout, so answers go through cout alone.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) std::cout << answer(line) << '\n';
  return 0;
}
