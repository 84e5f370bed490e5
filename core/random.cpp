/*
 * Produces 31-bit pseudo-random values from one global state and, separately, values from the
 * system's secure source, and reduces either kind to a range. Seeding refills all 624 words,
 * `next` tempers one word per call and twists the whole array once they are used up, and `int_`
 * rejects and redraws to stay uniform.
 */
#include "core/random.h"

#include <array>
#include <cstdint>
#include <limits>

#include "runtime/os.h"

namespace kiv::random {

namespace {

constexpr int state_words = 624;
constexpr int twist_offset = 397;
constexpr std::uint32_t twist_xor = 0x9908B0DFu;
constexpr std::int32_t largest_draw = 0x7FFFFFFF;

// Right shift that copies the sign bit, on the word's 32 bits.
constexpr std::uint32_t shift_right(std::uint32_t word, int count) {
  // The sign bit fills the gap: 0x80000000 shifted by 30 gives 0xFFFFFFFE, where a logical shift
  // would give 2.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(word) >> count);
}

struct State {
  std::array<std::uint32_t, state_words> words{};
  int index = 0;
};

constexpr State seeded(std::int32_t seed) {
  State state;
  state.words[0] = static_cast<std::uint32_t>(seed);
  for (int i = 1; i < state_words; ++i) {
    const std::uint32_t prev = state.words[i - 1];
    state.words[i] = 1812433253u * (prev ^ shift_right(prev, 30)) + static_cast<std::uint32_t>(i);
  }
  state.index = 0;
  return state;
}

constinit State state = seeded(start_seed);

void twist(State& s) {
  for (int k = 0; k < state_words; ++k) {
    const std::uint32_t y = (s.words[k] & 0x80000000u) | (s.words[(k + 1) % state_words] & 0x7FFFFFFFu);
    // Works in place, so order matters: from k = 227 on, k + 397 wraps round to words this same
    // pass has already replaced.
    s.words[k] = s.words[(k + twist_offset) % state_words] ^ shift_right(y, 1) ^ ((y & 1) ? twist_xor : 0);
  }
  s.index = 0;
}

std::uint32_t temper(std::uint32_t y) {
  y ^= shift_right(y, 11);
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= shift_right(y, 18);
  return y;
}

std::int32_t draw(bool secure) { return secure ? secure_next() : next(); }

}  // namespace

void init() { state = seeded(start_seed); }

void seed(std::int32_t value) { state = seeded(value); }

std::int32_t next() {
  if (state.index == state_words) twist(state);
  return static_cast<std::int32_t>(temper(state.words[state.index++]));
}

std::int32_t secure_next() {
  std::uint8_t bytes[4];
  os::secure_random(bytes);
  const std::uint32_t word = bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
                             (std::uint32_t{bytes[3]} << 24);
  return static_cast<std::int32_t>(word & 0x7FFFFFFFu);
}

std::int32_t int_(bool secure, std::int32_t n) {
  // Also keeps 0 away from the division by m below.
  if (n == 0) return 0;
  // -n does not exist for the most negative integer; -1 - r covers its whole range instead.
  if (n == std::numeric_limits<std::int32_t>::min()) return -1 - draw(secure);
  const bool negative = n < 0;
  const std::int32_t m = negative ? -n : n;
  // Rejecting draws at or above a multiple of m makes every residue equally likely.
  const std::int32_t limit = (largest_draw / m) * m;
  std::int32_t r = draw(secure);
  while (r >= limit) r = draw(secure);
  // For n = 10 the limit is 2147483640, so the top 8 draws are repeated; a draw of 57 gives 7 + 1
  // = 8, and -8 for n = -10.
  const std::int32_t result = r % m + 1;
  return negative ? -result : result;
}

}  // namespace kiv::random
