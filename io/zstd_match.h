#pragma once
// Zstandard encoder, first half: compression parameters by level and input size, and the match
// finders that turn a block into sequences.
//
// Invariants:
// - Positions are counted from the input start; hash, chain and tree tables hold position + 1,
//   so 0 means empty.
// - A finder never reads past the end of the input and never proposes a match that reaches past
//   the block's end, before the input start, or farther back than the window.
// - Sequences keep their real match distance; the block writer turns distances into the
//   format's offset values against the repeat offsets the decoder will actually hold.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::zstd {

struct Params {
  int window_log;
  int chain_log;
  int hash_log;
  int search_log;
  int min_match;
  int strategy;  // 0 double hash, 1 greedy, 2 lazy, 3 lazy2, 4 tree lazy2, 5..7 optimal
  int target_length;
  int hash3_log;      // 0: no 3-byte hash table
  bool split_blocks;  // optimal strategies on large enough inputs
};

// Parameters for `level` (0 or below: 3) and an input of `length` bytes, adjusted to the input.
Params choose_params(int level, size_t length);

struct Sequence {
  uint32_t literal_length;
  uint32_t match_length;
  uint32_t distance;
};

// The sequences of one block and its literals; literals past the last sequence's run are the
// block's trailing literals.
struct SequenceStore {
  std::vector<Sequence> seqs;
  std::vector<uint8_t> literals;
};

// The offset value of the format (1..3 repeat codes, else distance + 3) for a match of
// `distance` after a literal run that is empty or not, given the current repeat offsets.
uint32_t offset_value(const uint32_t rep[3], uint32_t distance, bool no_literals);
// Moves the repeat offsets as the decoder does after a sequence with that offset value.
void update_repeats(uint32_t rep[3], uint32_t value, bool no_literals);

int highbit(uint32_t v);  // 0 for 0

// Codes of the format for a literal run and for a match length.
int literal_length_code(uint32_t run);
int match_length_code(uint32_t length);

// Counts equal bytes from p and q (q before p), stopping at end.
size_t match_length(const uint8_t* p, const uint8_t* q, const uint8_t* end);

class MatchFinder {
 public:
  MatchFinder(const Params& params, const uint8_t* input, size_t length);
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;
  ~MatchFinder();

  // Parses input[start, end) into store (cleared first).
  void parse_block(size_t start, size_t end, SequenceStore& store);

  uint32_t rep[3] = {1, 4, 8};

 private:
  struct Match {
    uint32_t distance;
    uint32_t length;
    uint32_t value;  // offset value where the match was collected
  };
  struct OptState;

  uint32_t hash_long(size_t p) const;
  uint32_t hash_short(size_t p, int log) const;
  uint32_t hash3(size_t p) const;
  bool rep_matches(size_t p, uint32_t distance, size_t length) const;
  size_t window_low(size_t p) const;

  void emit(size_t match_start, uint32_t distance, uint32_t length);
  void take_immediate_repeats(size_t& p, size_t limit, size_t end);

  void parse_double_hash(size_t start, size_t end);

  void chain_insert_until(size_t target);
  size_t chain_search(size_t p, size_t end, uint32_t& distance);
  size_t tree_search(size_t p, size_t end, uint32_t& distance);
  size_t search(size_t p, size_t end, uint32_t& distance);
  void parse_lazy(size_t start, size_t end);

  size_t tree_insert(size_t cur, size_t end, bool collect, uint32_t best_length, Match* matches,
                     size_t& count);
  void tree_update(size_t target, size_t end);
  size_t collect_matches(size_t p, size_t end, const uint32_t reps[3], bool no_literals,
                         Match* matches);
  void parse_optimal(size_t start, size_t end);
  void run_optimal(size_t start, size_t end);

  Params p_;
  const uint8_t* in_;
  size_t window_;
  std::vector<uint32_t> hash_;
  std::vector<uint32_t> chain_;
  std::vector<uint32_t> hash3_;
  size_t next_to_update_ = 0;
  size_t next_to_update3_ = 0;
  bool skipping_ = false;
  SequenceStore* store_ = nullptr;
  size_t anchor_ = 0;
  OptState* opt_ = nullptr;
  std::vector<Match> tree_matches_;
};

}  // namespace kiv::zstd
