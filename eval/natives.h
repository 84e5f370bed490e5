#pragma once
// The native table: each native has a fixed index (1..107); the table maps it to the native's entry.
//
// Calling convention: arguments lie in the current frame (argument 0 is also the result slot); the entry
// receives the check flag (true: type-check your own arguments; the interpreter passes false) and one
// integer per refinement, -1 when absent, else the cell index of the refinement's first argument.

#include <cstdint>

namespace kiv::natives {

using Entry = void (*)(bool check, const int32_t* refinements);

constexpr int32_t table_size = 120;
constexpr int32_t registered = 107;

enum Index : int32_t {
  if_ = 1, unless, either, any, all, while_, until, loop, repeat, forever, foreach, forall, remove_each, func,
  function, does, has, switch_, case_, do_, get, set, print, prin, equal_q, not_equal_q, strict_equal_q, lesser_q,
  greater_q, lesser_or_equal_q, greater_or_equal_q, same_q, not_, type_q, reduce, compose, stats, bind, in,
  parse, union_, intersect, unique, difference, exclude, complement_q, dehex, enhex, negative_q, positive_q, max,
  min, shift, to_hex, sine, cosine, tangent, arcsine, arccosine, arctangent, arctangent2, nan_q, log_2, log_10,
  log_e, exp, square_root, construct, value_q, try_, uppercase, lowercase, as_pair, as_point2d, as_point3d,
  as_money, break_, continue_, exit, return_, throw_, catch_, extend, debase, to_local_file, wait, checksum,
  unset, new_line, new_line_q, enbase, context_q, set_env, get_env, list_env, now, sign_q, as, call, zero_q,
  size_q, browse, compress, decompress, recycle, transcode, apply,
};
static_assert(apply == 107);

// The spelling of each native's word, by index.
const char* name_of(int32_t index);

void init();
Entry entry(int32_t index);
// Installs a native's entry (the modules that implement natives call it from their init).
void set_entry(int32_t index, Entry entry);
int32_t index_of(Entry entry);

// Natives by module.
void init_text_natives();
void init_system_natives();
void init_word_natives();
void init_codec_natives();
// Whether the last output of print/prin ended its line (print) or not (prin).
bool last_line_feed_q();

}  // namespace kiv::natives
