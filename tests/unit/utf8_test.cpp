/*
 * Checks the UTF-8 and UTF-16 codecs on plain byte and unit arrays, with tables of input and
 * expected code points and with loops that move a special byte through many positions. Decoded
 * text is held in units of 1, 2 or 4 bytes and widens when a code point needs it. Underneath lies
 * a resumable decoder: a cursor keeps the input and output positions, and the stop reason tells
 * the caller to add room, to widen or to finish. Guard bytes after the output reveal writes past
 * its end. Encoders report impossible code points through a replaceable global hook, which the
 * test that swaps it must put back.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace u = kiv::unicode;
using Bytes = std::vector<uint8_t>;

// The data is raw bytes and count is in units, so unit i starts at byte i * unit.
std::vector<uint32_t> code_points(const u::DecodedText& t) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < t.count; ++i) cps.push_back(u::read_unit(t.data.data() + i * t.unit, t.unit));
  return cps;
}

struct LoadCase {
  const char* name;
  Bytes input;
  bool line_breaks;
  u::DecodeStop status;
  int unit;
  std::vector<uint32_t> cps;
  // Bytes left over for an incomplete stop, or the offset of the bad sequence for an invalid one.
  // The loop does not look at it for done.
  size_t remainder_or_offset;
};

TEST(Utf8Load, Cases) {
  using S = u::DecodeStop;
  // An invalid stop reports where the sequence began, not the byte that broke it: E2 41 42 gives
  // offset 0. What was decoded before the stop is kept. A byte order mark is skipped at the very
  // start only; later it is the character U+FEFF and forces 2-byte units. With line breaks on, CR
  // CR LF gives two LFs, since the first CR stands alone and the second pairs with the LF.
  const LoadCase cases[] = {
      {"bom alone", {0xEF, 0xBB, 0xBF}, false, S::done, 1, {}, 0},
      {"bom then A", {0xEF, 0xBB, 0xBF, 0x41}, false, S::done, 1, {0x41}, 0},
      {"bom only at start", {0x41, 0xEF, 0xBB, 0xBF}, false, S::done, 2, {0x41, 0xFEFF}, 0},
      {"e acute stays 1-byte", {0xC3, 0xA9}, false, S::done, 1, {0xE9}, 0},
      {"euro widens to 2", {0x41, 0xE2, 0x82, 0xAC}, false, S::done, 2, {0x41, 0x20AC}, 0},
      {"emoji widens to 4", {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, false, S::done,
       4, {0xE9, 0x20AC, 0x1F600}, 0},
      {"overlong nul", {0xC0, 0x80}, false, S::done, 1, {0}, 0},
      {"high surrogate accepted", {0xED, 0xA0, 0x80}, false, S::done, 2, {0xD800}, 0},
      {"U+FFFE is a character", {0xEF, 0xBF, 0xBE}, false, S::done, 2, {0xFFFE}, 0},
      {"low surrogate DCxx", {0x41, 0xED, 0xB2, 0x80}, false, S::invalid, 1, {0x41}, 1},
      {"stray continuation", {0x41, 0x42, 0x80}, false, S::invalid, 1, {0x41, 0x42}, 2},
      {"lead F8", {0xF8, 0x80, 0x80, 0x80, 0x80}, false, S::invalid, 1, {}, 0},
      {"above 10FFFF", {0xF4, 0x90, 0x80, 0x80}, false, S::invalid, 1, {}, 0},
      {"bad continuation", {0xE2, 0x41, 0x42}, false, S::invalid, 1, {}, 0},
      {"cut at end", {0x41, 0xC3}, false, S::incomplete, 1, {0x41}, 1},
      {"cut 4-byte at end", {0x41, 0xF0, 0x9F, 0x98}, false, S::incomplete, 1, {0x41}, 3},
      {"crlf", {'a', '\r', '\n', 'b', '\r', 'c', '\r'}, true, S::done, 1,
       {'a', '\n', 'b', '\n', 'c', '\n'}, 0},
      {"cr cr lf", {'\r', '\r', '\n'}, true, S::done, 1, {'\n', '\n'}, 0},
      {"crlf kept without flag", {'\r', '\n'}, false, S::done, 1, {'\r', '\n'}, 0},
      {"empty", {}, false, S::done, 1, {}, 0},
  };
  for (const LoadCase& c : cases) {
    u::DecodedText t = u::decode_utf8(c.input, c.line_breaks);
    EXPECT_EQ(t.status, c.status) << c.name;
    EXPECT_EQ(t.unit, c.unit) << c.name;
    EXPECT_EQ(code_points(t), c.cps) << c.name;
    size_t position = c.status == S::incomplete ? t.remainder : t.error_offset;
    if (c.status != S::done) {
      EXPECT_EQ(position, c.remainder_or_offset) << c.name;
    }
  }
}

// The plain run ends at the first byte past ASCII or CR, wherever it falls in a sixteen- or eight-byte step.
TEST(Utf8Load, PlainAsciiLength) {
  const uint8_t stops[] = {'\r', 0x80, 0x8D, 0xC3, 0xFF};  // 0x8D: a high byte whose low bits are CR's
  for (uint8_t stop : stops) {
    // Sixty positions take the stop through several sixteen-byte steps and the shorter steps and
    // single bytes at the end. The text is 62 long so that at + 2 still lies inside it.
    for (size_t at = 0; at < 60; ++at) {
      Bytes text(62, 'a');
      text[at] = stop;
      // A second stop close behind the first, often in the same step: the answer must be the
      // earliest one, not just some match.
      text[at + 2] = '\r';
      EXPECT_EQ(u::plain_ascii_length(text.data(), text.size()), at) << int(stop) << " at " << at;
      EXPECT_EQ(u::plain_ascii_length(text.data(), at), at) << "the count ends first, at " << at;
    }
  }
  // Neighbours that a wrong comparison could catch: 0x0C and 0x0E lie on either side of CR, 0x7F
  // is the last ASCII byte, and NUL and LF are plain too.
  const Bytes plain = {'\n', '\t', 0, 0x7F, 0x0C, 0x0E, 'x', '~', 'A', ' '};
  EXPECT_EQ(u::plain_ascii_length(plain.data(), plain.size()), plain.size());
}

// Text already held in 2- or 4-byte units: an ASCII run ends at its stop wherever the stop falls in a
// sixteen-byte step, and what follows the stop decodes as it would after a single character.
TEST(Utf8Load, WideRunsEndAtTheirStop) {
  using S = u::DecodeStop;
  struct Stop {
    const char* name;
    Bytes bytes;
    bool line_breaks;
    S status;
    std::vector<uint32_t> cps;  // what the stop decodes to
  };
  // None of these needs more than 2 bytes, so the unit stays at the starting width of 2 or 4
  // throughout. The trailing 'z' bytes matter: after E2 they make the sequence invalid, where the
  // end of input would make it incomplete.
  const Stop stops[] = {
      {"crlf", {'\r', '\n'}, true, S::done, {'\n'}},
      {"lone cr", {'\r', 'z'}, true, S::done, {'\n', 'z'}},
      {"cr kept without flag", {'\r', '\n'}, false, S::done, {'\r', '\n'}},
      {"e acute", {0xC3, 0xA9}, false, S::done, {0xE9}},
      {"euro", {0xE2, 0x82, 0xAC}, false, S::done, {0x20AC}},
      {"del then nul", {0x7F, 0x00}, false, S::done, {0x7F, 0x00}},
      {"stray continuation", {0x80, 'z'}, false, S::invalid, {}},
      {"lead without continuation", {0xE2, 'z', 'z'}, false, S::invalid, {}},
      {"cut at end", {0xE2, 0x82}, false, S::incomplete, {}},
  };
  for (int unit : {2, 4}) {
    for (const Stop& stop : stops) {
      for (size_t at = 0; at < 40; ++at) {
        Bytes input;
        std::vector<uint32_t> want;
        for (size_t i = 0; i < at; ++i) {
          // i * 7 modulo 0x5F stays below 95, so the bytes run from 0x20 to 0x7E. Within 40
          // positions no value repeats, so units that are swapped or written twice show up.
          input.push_back(static_cast<uint8_t>(0x20 + (i * 7) % 0x5F));  // printable ASCII, no CR
          want.push_back(input.back());
        }
        input.insert(input.end(), stop.bytes.begin(), stop.bytes.end());
        want.insert(want.end(), stop.cps.begin(), stop.cps.end());
        // Only a stop that decodes may be followed by more text. After the cut sequence further
        // bytes would turn incomplete into invalid, and after an invalid one nothing is decoded.
        // Twenty characters are enough for one more full step after the stop.
        if (stop.status == S::done) {
          input.insert(input.end(), 20, 'q');
          want.insert(want.end(), 20, 'q');
        }
        u::DecodedText t = u::decode_utf8(input, stop.line_breaks, unit);
        std::string where = std::string(stop.name) + " at " + std::to_string(at) + " unit " + std::to_string(unit);
        EXPECT_EQ(t.status, stop.status) << where;
        EXPECT_EQ(t.unit, unit) << where;
        EXPECT_EQ(code_points(t), want) << where;
        if (stop.status == S::invalid) {
          // The bytes before the stop are ASCII, so the offset in bytes equals the number of
          // characters.
          EXPECT_EQ(t.error_offset, at) << where;
        }
        if (stop.status == S::incomplete) {
          EXPECT_EQ(t.remainder, stop.bytes.size()) << where;
        }
      }
    }
  }
}

// Text that widens twice after runs of every length keeps all it decoded before each widening.
TEST(Utf8Load, WideningKeepsWhatCameBefore) {
  // With a run of 3, the input is 21 bytes and the result 15 code points. The euro sign finds 7
  // one-byte units to widen to 2, and the emoji then finds 11 two-byte units to widen to 4. A run
  // of 0 puts the widenings right next to one another.
  for (size_t run = 0; run < 40; ++run) {
    Bytes input;
    std::vector<uint32_t> want;
    // Extends the input and the expected code points together, so the two cannot drift apart.
    auto add_run = [&] {
      for (size_t i = 0; i < run; ++i) {
        input.push_back(static_cast<uint8_t>('a' + i % 26));
        want.push_back(input.back());
      }
    };
    add_run();
    input.insert(input.end(), {0xC3, 0xA9});  // stays 1-byte
    want.push_back(0xE9);
    add_run();
    input.insert(input.end(), {0xE2, 0x82, 0xAC});  // needs 2
    want.push_back(0x20AC);
    add_run();
    input.insert(input.end(), {0xF0, 0x9F, 0x98, 0x80});  // needs 4
    want.push_back(0x1F600);
    add_run();
    u::DecodedText t = u::decode_utf8(input, false);
    EXPECT_EQ(t.status, u::DecodeStop::done) << "run " << run;
    EXPECT_EQ(t.unit, 4) << "run " << run;
    EXPECT_EQ(code_points(t), want) << "run " << run;
  }
}

// A wide output with room for fewer units than the run: decoding fills the room, stops with full and
// writes nothing past it.
TEST(Utf8Load, WideRunsStopAtTheRoom) {
  Bytes input(40);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>('A' + i % 26);
  for (int unit : {2, 4}) {
    for (size_t room = 0; room <= input.size(); ++room) {
      // Twenty units are more than a sixteen-unit step writes, so an overrun by a whole step still
      // lands inside the vector and is seen as a changed byte.
      const size_t guard = 20;
      std::vector<uint8_t> out((room + guard) * unit, 0xEE);
      u::Utf8Cursor cursor;
      cursor.in = input.data();
      cursor.in_len = input.size();
      int needed = unit;
      u::DecodeStop stop = u::decode_utf8_into(cursor, out.data(), unit, room, needed);
      std::string where = "room " + std::to_string(room) + " unit " + std::to_string(unit);
      // Full is reported only while input remains: with room for exactly 40 units the decoder ends
      // with done.
      EXPECT_EQ(stop, room == input.size() ? u::DecodeStop::done : u::DecodeStop::full) << where;
      EXPECT_EQ(cursor.out_pos, room) << where;
      // One ASCII byte gives one unit, so both positions equal the room. The decoder has not
      // consumed a byte whose unit it could not store, and the caller can resume from here.
      EXPECT_EQ(cursor.in_pos, room) << where;
      for (size_t i = 0; i < room; ++i) EXPECT_EQ(u::read_unit(out.data() + i * unit, unit), input[i]) << where;
      for (size_t i = room * unit; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << where << " byte " << i;
    }
  }
}

TEST(Utf8Load, ExistingWideUnitIsKept) {
  Bytes ascii = {'o', 'k'};
  // The third argument is the least width: text that would fit in single bytes is still written in
  // 4-byte units.
  u::DecodedText t = u::decode_utf8(ascii, false, 4);
  EXPECT_EQ(t.unit, 4);
  EXPECT_EQ(code_points(t), (std::vector<uint32_t>{'o', 'k'}));
}

// A loader that grows its buffer one unit at a time sees every stop and resumes correctly.
TEST(Utf8Load, ResumesAfterFullAndWider) {
  Bytes in = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 'b', 0xF0, 0x9F, 0x98, 0x80, 'c'};
  u::Utf8Cursor cursor;
  cursor.in = in.data();
  cursor.in_len = in.size();
  int unit = 1;
  std::vector<uint8_t> buffer;
  // Counted in units, not bytes, so it keeps its meaning when the unit changes. Starting at 0, the
  // first call has nowhere to write and must report full.
  size_t capacity = 0;
  int fulls = 0, widenings = 0;
  for (;;) {
    // Set anew before the call, which changes it when a wider unit is needed.
    int needed = unit;
    u::DecodeStop stop = u::decode_utf8_into(cursor, buffer.data(), unit, capacity, needed);
    if (stop == u::DecodeStop::full) {
      ++fulls;
      buffer.resize(++capacity * unit);
    } else if (stop == u::DecodeStop::need_wider) {
      ++widenings;
      // The buffer has to reach its new size before the units are spread out in it. Only the
      // out_pos units decoded so far are converted; the cursor counts units and stays valid, and
      // the next call must use the new width.
      buffer.resize(capacity * needed);
      u::widen_in_place(buffer.data(), cursor.out_pos, unit, needed);
      unit = needed;
    } else {
      ASSERT_EQ(stop, u::DecodeStop::done);
      break;
    }
  }
  EXPECT_EQ(widenings, 2);
  // The six characters each run out of room once, since capacity grows by a single unit. The euro
  // sign and the emoji cause the two widenings.
  EXPECT_EQ(fulls, 6);
  const uint32_t want[] = {'a', 0xE9, 0x20AC, 'b', 0x1F600, 'c'};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(u::read_unit(buffer.data() + i * 4, 4), want[i]);
}

// Shows up to four bytes from the bad offset, whether or not they belong to the sequence. From
// offset 4 only two are left, and the result is that short.
TEST(Utf8, InvalidBytesForTheError) {
  Bytes in = {0x41, 0xED, 0xB2, 0x80, 0x42, 0x43};
  auto shown = u::invalid_utf8_bytes(in, 1);
  EXPECT_EQ(Bytes(shown.begin(), shown.end()), (Bytes{0xED, 0xB2, 0x80, 0x42}));
  shown = u::invalid_utf8_bytes(in, 4);
  EXPECT_EQ(Bytes(shown.begin(), shown.end()), (Bytes{0x42, 0x43}));
}

// This decoder is stricter than decode_utf8: it refuses C0 80 and ED A0 80, which the loader
// accepts. A rejected character gives -1, and ends records how far the pointer moved after each
// call.
TEST(Utf8, TableDecoder) {
  struct Case {
    Bytes in;
    std::vector<int32_t> cps;
    std::vector<size_t> ends;
  };
  const Case cases[] = {
      {{0x41, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}, {0x41, 0xE9, 0x1F600}, {1, 3, 7}},
      {{0xC0, 0x80}, {-1, -1}, {1, 2}},        // overlong: rejected at the lead, then a stray byte
      {{0xE2, 0x41}, {-1}, {2}},               // reject after the byte that broke the sequence
      {{0xED, 0xA0, 0x80}, {-1, -1}, {2, 3}},  // surrogates are rejected
      {{0xF0, 0x9F}, {-1}, {2}},               // cut off by the end: never read past it
  };
  for (const Case& c : cases) {
    const uint8_t* p = c.in.data();
    const uint8_t* end = p + c.in.size();
    std::vector<int32_t> cps;
    std::vector<size_t> ends;
    // The loop relies on decode_char moving p forward even when it rejects, otherwise it would not
    // end.
    while (p < end) {
      int32_t cp;
      p = kiv::utf8::decode_char(p, end, cp);
      cps.push_back(cp);
      ends.push_back(static_cast<size_t>(p - c.in.data()));
    }
    EXPECT_EQ(cps, c.cps);
    EXPECT_EQ(ends, c.ends);
  }
  Bytes text = {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x42};
  const uint8_t* b = text.data();
  EXPECT_EQ(kiv::utf8::count_chars(b, b + text.size()), 4u);
  // 'A' takes one byte and the e acute two, so two characters lead to b + 3. A count larger than
  // the text stops at its end.
  EXPECT_EQ(kiv::utf8::skip_chars(b, b + text.size(), 2), b + 3);
  EXPECT_EQ(kiv::utf8::skip_chars(b, b + text.size(), 99), b + text.size());
}

TEST(Utf8, LeadAndEncodedLengths) {
  // ASCII gives 0, not 1, just as a continuation byte does: the function answers only for bytes
  // that open a longer sequence.
  EXPECT_EQ(kiv::utf8::lead_length(0x41), 0);
  EXPECT_EQ(kiv::utf8::lead_length(0x80), 0);
  EXPECT_EQ(kiv::utf8::lead_length(0xC3), 2);
  EXPECT_EQ(kiv::utf8::lead_length(0xE2), 3);
  EXPECT_EQ(kiv::utf8::lead_length(0xF0), 4);
  // The first and last code point of each encoded length.
  const std::pair<uint32_t, int> lengths[] = {{0, 1},      {0x7F, 1},    {0x80, 2},
                                              {0x7FF, 2},  {0x800, 3},   {0xFFFF, 3},
                                              {0x10000, 4}, {0x10FFFF, 4}};
  for (auto [cp, n] : lengths) EXPECT_EQ(kiv::utf8::encoded_length(cp), n) << cp;
}

// Writes as much of the encoding as fits and returns that number: the euro sign's three bytes are
// cut to two, and out[2] keeps its initial 0. Zero or negative room writes nothing, and spare room
// is left alone.
TEST(Utf8, EncodeCharPart) {
  uint8_t out[4] = {};
  EXPECT_EQ(kiv::utf8::encode_char_part(0x20AC, out, 2), 2);
  EXPECT_EQ(out[0], 0xE2);
  EXPECT_EQ(out[1], 0x82);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(kiv::utf8::encode_char_part(0x20AC, out, 0), 0);
  EXPECT_EQ(kiv::utf8::encode_char_part(0x20AC, out, -3), 0);
  EXPECT_EQ(kiv::utf8::encode_char_part(0x41, out, 9), 1);
}

TEST(Utf8, CodePointsAboveTheRangeRaiseInvalidChar) {
  // Static, so that the hook's lambda can write to it without a capture.
  static int64_t raised = 0;
  auto saved = u::raise_invalid_char;
  u::raise_invalid_char = [](int64_t cp) {
    raised = cp;
    throw std::domain_error("invalid-char");
  };
  uint8_t out[8];
  EXPECT_THROW(kiv::utf8::encoded_length(0x110000), std::domain_error);
  EXPECT_EQ(raised, 0x110000);
  EXPECT_THROW(kiv::utf8::encode_char(0xFFFFFFFF, out), std::domain_error);
  // The hook takes a signed 64-bit value, so 0xFFFFFFFF arrives as a large positive number and not
  // as -1.
  EXPECT_EQ(raised, 0xFFFFFFFF);
  // The first unit is valid, so the raise has to come from the second.
  uint32_t wide[2] = {0x41, 0x200000};
  auto* units = reinterpret_cast<const uint8_t*>(wide);
  EXPECT_THROW(kiv::utf8::size_of(units, units + 8, 4), std::domain_error);
  uint16_t out16[8];
  EXPECT_THROW(u::units_to_utf16(units, 2, 4, false, out16), std::domain_error);
  // A hook that returns does not let the encoder go on.
  u::raise_invalid_char = [](int64_t) {};
  // std::domain_error is not a std::runtime_error, so this exception can only come from the
  // encoder itself after the hook has returned.
  EXPECT_THROW(kiv::utf8::encode_char(0x110000, out), std::runtime_error);
  // The hook is global and would otherwise keep affecting later tests. The checks above are EXPECT
  // and not ASSERT, so a failed one still reaches this line.
  u::raise_invalid_char = saved;
}

TEST(Utf8, SizeOfAndEncodeUnits) {
  // Five 2-byte units with the low byte first: 'a', LF, U+00E9, U+20AC and the lone surrogate
  // U+D800, which is encoded in three bytes like other units of that size.
  const Bytes text = {'a', 0, '\n', 0, 0xE9, 0, 0xAC, 0x20, 0x00, 0xD8};
  const uint8_t* units = text.data();
  // The size leaves out CRs: it is 10 here, while the encoding below takes 11 because its flag
  // puts a CR before the LF. A caller that sizes a buffer with this must add one byte for each LF.
  EXPECT_EQ(kiv::utf8::size_of(units, units + text.size(), 2), 1u + 1 + 2 + 3 + 3);
  uint8_t out[32];
  size_t n = u::units_to_utf8(units, 5, 2, true, out);
  EXPECT_EQ(Bytes(out, out + n),
            (Bytes{'a', '\r', '\n', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xED, 0xA0, 0x80}));
  // Limited: the euro sign is cut after the bytes that fit, and nothing follows it.
  n = u::units_to_utf8_limited(units, 5, 2, out, 6);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{'a', '\n', 0xC3, 0xA9, 0xE2, 0x82}));
}

TEST(Utf8, WidenInPlace) {
  uint8_t data[16] = {'a', 0xE9, 0xFF};
  // Unit 0 widened covers bytes 0 to 3, where units 1 and 2 still lie, so the last unit has to
  // move first. The array must already hold the widened text, 12 bytes here.
  u::widen_in_place(data, 3, 1, 4);
  const uint32_t want[] = {'a', 0xE9, 0xFF};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(u::read_unit(data + 4 * i, 4), want[i]);
  uint8_t d2[16];
  const uint16_t w[] = {0x41, 0x20AC};
  std::memcpy(d2, w, 4);
  u::widen_in_place(d2, 2, 2, 4);
  EXPECT_EQ(u::read_unit(d2, 4), 0x41u);
  EXPECT_EQ(u::read_unit(d2 + 4, 4), 0x20ACu);
}

// Each pair of widths, with units whose high bits a sign extension or a byte swap would set, and a guard after the
// copy's last unit that must stay as it was.
TEST(Utf8, WidenCopy) {
  struct Case {
    int from, to;
    std::vector<uint32_t> units;
  };
  const Case cases[] = {
      {1, 2, {'a', 0x7F, 0x80, 0xE9, 0xFF}},
      {1, 4, {0, 'z', 0x80, 0xFE, 0xFF}},
      {2, 4, {0x41, 0xFF, 0x100, 0x20AC, 0x8000, 0xFFFF}},
      {1, 2, {}},
  };
  for (const Case& c : cases) {
    // The source has one spare byte and the target one spare unit, so neither vector is empty when
    // there are no units. In that case the guard sits at the very start of the target.
    Bytes from(c.units.size() * c.from + 1), to((c.units.size() + 1) * c.to, 0xAB);
    for (size_t i = 0; i < c.units.size(); ++i) u::write_unit(from.data() + i * c.from, c.from, c.units[i]);
    u::widen_copy(from.data(), c.from, to.data(), c.to, c.units.size());
    for (size_t i = 0; i < c.units.size(); ++i)
      EXPECT_EQ(u::read_unit(to.data() + i * c.to, c.to), c.units[i]) << c.from << "->" << c.to << " unit " << i;
    EXPECT_EQ(to[c.units.size() * c.to], 0xAB) << c.from << "->" << c.to << ": written past the copy";
  }
}

// Splits the units by shifts, low byte first, so the layout does not depend on the machine's byte
// order.
Bytes utf16le(std::initializer_list<uint16_t> units) {
  Bytes b;
  for (uint16_t v : units) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  return b;
}

TEST(Utf16, Load) {
  struct Case {
    const char* name;
    Bytes text;
    bool drop_cr;
    int unit;
    std::vector<uint32_t> cps;
    // How many high surrogates without a partner became U+FFFD. A lone low surrogate is kept and
    // not counted.
    size_t replaced;
  };
  // A surrogate asks for 4-byte units even if the result would fit in 2, as with the lone high one
  // that turns into U+FFFD. In D83D 41 CR the 'A' that breaks the pair is not swallowed: it is
  // decoded on its own and the CR is dropped, leaving two characters. Dropping takes out CRs with
  // no LF after them as well.
  const Case cases[] = {
      {"latin1", utf16le({'a', 0xE9, '\r', '\n'}), false, 1, {'a', 0xE9, '\r', '\n'}, 0},
      {"latin1 without CR", utf16le({'a', '\r', '\n', '\r'}), true, 1, {'a', '\n'}, 0},
      {"bmp", utf16le({'a', 0x20AC}), false, 2, {'a', 0x20AC}, 0},
      {"bmp without CR", utf16le({0x20AC, '\r', '\n'}), true, 2, {0x20AC, '\n'}, 0},
      {"pair", utf16le({0xD83D, 0xDE00}), false, 4, {0x1F600}, 0},
      {"lone low kept", utf16le({0xDE00, 'a'}), false, 4, {0xDE00, 'a'}, 0},
      {"lone high at end", utf16le({'a', 0xD83D}), false, 4, {'a', 0xFFFD}, 1},
      {"high then A", utf16le({0xD83D, 0x41, '\r'}), true, 4, {0xFFFD, 0x41}, 1},
      {"empty", {}, false, 1, {}, 0},
  };
  for (const Case& c : cases) {
    size_t count = c.text.size() / 2;
    int unit = u::utf16_unit(c.text.data(), count);
    EXPECT_EQ(unit, c.unit) << c.name;
    // A unit gives at most one character, so count * unit bytes are enough. Pairs and dropped CRs
    // make r.count smaller, and the extra 4 keep the vector from being empty.
    std::vector<uint8_t> out(count * unit + 4);
    u::Utf16Decoded r = u::decode_utf16_into(c.text.data(), count, out.data(), unit, c.drop_cr);
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < r.count; ++i) cps.push_back(u::read_unit(out.data() + i * unit, unit));
    EXPECT_EQ(cps, c.cps) << c.name;
    EXPECT_EQ(r.replaced, c.replaced) << c.name;
  }
}

TEST(Utf16, Encode) {
  uint16_t out[4];
  EXPECT_EQ(u::encode_utf16(0x41, out), 1);
  EXPECT_EQ(u::encode_utf16(0x1F600, out), 2);
  // 0x1F600 - 0x10000 is 0xF600. Its upper ten bits, 0x3D, go onto 0xD800 and its lower ten,
  // 0x200, onto 0xDC00.
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(u::encode_utf16(0x10FFFF, out), 2);
  EXPECT_EQ(out[0], 0xDBFF);
  EXPECT_EQ(out[1], 0xDFFF);
  // Out of range is answered with 0 units here, while units_to_utf16 calls the hook.
  EXPECT_EQ(u::encode_utf16(0x110000, out), 0);

  uint16_t wide[8];
  EXPECT_EQ(u::ascii_to_utf16("Kiv", wide), wide);
  EXPECT_EQ(wide[0], 'K');
  EXPECT_EQ(wide[2], 'v');
  EXPECT_EQ(wide[3], 0);

  // U+10000 and an LF take their pair and CR within the reserved room.
  const uint32_t text[] = {0x10000, '\n', 'x'};
  auto* units = reinterpret_cast<const uint8_t*>(text);
  size_t extra = u::utf16_extra_bytes(units, units + sizeof text, 4);
  // Two bytes for the second half of U+10000's pair and two for the CR before the LF, on top of
  // one unit per character.
  EXPECT_EQ(extra, 4u);
  // Three characters, two extra units and one guard unit make six. The guard must survive, so the
  // encoder adds no terminator and a caller who wants one has to write it.
  std::vector<uint16_t> room(3 + extra / 2 + 1, 0xAAAA);
  size_t n = u::units_to_utf16(units, 3, 4, true, room.data());
  EXPECT_EQ(n, 3 + extra / 2);
  EXPECT_EQ(std::vector<uint16_t>(room.begin(), room.begin() + n),
            (std::vector<uint16_t>{0xD800, 0xDC00, '\r', '\n', 'x'}));
  EXPECT_EQ(room[n], 0xAAAA);
}

}  // namespace
