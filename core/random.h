#pragma once
// The pseudo-random generator behind every datatype's random action, and the secure draw.
//
// Invariants:
// - A Mersenne Twister of 624 words with the MT19937 constants, but every right shift is arithmetic
//   (it copies the sign bit) and arithmetic wraps modulo 2^32; a seeded sequence is reproducible only
//   with exactly these rules, so they are part of the observable behaviour.
// - Seeding leaves the index at 0: the first 624 values after a seed are the tempered seeding words,
//   and the state is first twisted when they are used up.
// - next() always lies in 0..0x7FFFFFFF: tempering ends by XOR-ing a word with its own arithmetic
//   shift, which clears the top bit.
// - The state is usable before init() (it starts as init() leaves it); one thread, not guarded.
// - The secure draws never touch the generator's state.

#include <cstdint>

namespace kiv::random {

// The seed of init().
inline constexpr std::int32_t start_seed = 19650218;

// The hash seed of every seeded hash in the system, which the hashing module reads. It is a constant
// rather than something init() stores, so it exists before any initialiser runs and never changes:
// random/seed of a series (seeded through a hash of its contents) repeats in every run and build.
inline constexpr std::uint32_t hash_seed = 5928460;

// Seeds the generator with start_seed (start-up calls it before any value is made).
void init();

// Restarts the sequence from `value`; random/seed of every datatype lands here.
void seed(std::int32_t value);

// The next value of the generator, 0..0x7FFFFFFF.
std::int32_t next();

// A value 0..0x7FFFFFFF from the operating system's secure random source.
// Throws os::SecureRandomFailure (runtime/os.h) when the source fails.
std::int32_t secure_next();

// A uniform integer in 1..n for n > 0, in -1..n for n < 0, 0 for n = 0; drawn from secure_next()
// when `secure` is set (and throwing as it does), else from next().
std::int32_t int_(bool secure, std::int32_t n);

}  // namespace kiv::random
