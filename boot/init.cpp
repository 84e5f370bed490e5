/*
 * Brings the runtime up in two passes over fixed tables. init() walks the rows of `steps` from top
 * to bottom, where later rows build on earlier ones; run_library_stages() then walks the library's
 * stages by number, with one swap in the order. At start-up library::load_boot() runs between the
 * two passes, while the build-time image tool calls init() alone and then writes the image. The
 * small functions ahead of the tables bundle calls that share a row. Errors are not caught here
 * but pass to the caller.
 */
#include "boot/init.h"

#include <iterator>

#include "console/launch.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/face_slots.h"
#include "core/hashtable.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/ownership.h"
#include "core/random.h"
#include "core/root.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/typeset.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/char.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/pair.h"
#include "datatypes/scalar/money.h"
#include "datatypes/scalar/percent.h"
#include "datatypes/scalar/point.h"
#include "datatypes/scalar/time.h"
#include "datatypes/scalar/triple.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/bitset.h"
#include "datatypes/series/block.h"
#include "datatypes/series/file.h"
#include "datatypes/series/hash.h"
#include "datatypes/series/image.h"
#include "datatypes/series/issue.h"
#include "datatypes/series/map.h"
#include "datatypes/series/path.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"
#include "datatypes/series/url.h"
#include "datatypes/series/vector.h"
#include "eval/actions.h"
#include "eval/callable.h"
#include "eval/error.h"
#include "eval/object.h"
#include "eval/port.h"
#include "eval/interpreter.h"
#include "eval/natives.h"
#include "eval/natives_control.h"
#include "eval/natives_eval.h"
#include "eval/parse_engine.h"
#include "eval/transcode_native.h"
#include "io/http.h"
#include "io/image_codec.h"
#include "io/lexer.h"
#include "io/process.h"
#include "library/loader.h"
#include "library/routines.h"
#include "runtime/external.h"
#include "runtime/os.h"
#include "runtime/print.h"
#include "runtime/record.h"

namespace kiv::boot {

namespace {

// Row 1, so the flag is already up for the rows below it; start_up_and_launch() clears it after
// library::load_boot(), before the library stages.
void set_keep_in_root() { runtime::keep_in_root = 1; }

// The platform's services: the operating system's, then the HTTP client's and the GUI snapshots' PNG writer.
void platform_init() {
  os::init();
  http::install();
  image_codec::install_snapshot_encoder();
}

void memory_init() {
  memory::init();
  cycles::init();
}

// The first frames are asked for in rows 13 and 14: after memory_init() in row 5 and before the
// root block in row 15.
void alloc_first_node_frame() { memory::alloc_node_frame(); }
void alloc_first_series_frame() { memory::alloc_series_frame(); }

// Parents register before their children.
void register_datatypes() {
  // A new type goes below the one whose row it inherits. image! is not in this list: its
  // initialiser is row 11, after all of these. The types' names come later still, in row 22, once
  // the symbol table of row 21 is there.
  datatype::init();
  unset::init();
  none::init();
  logic::init();
  series::init();
  block::init();
  string::init();
  binary::init();
  integer::init();
  char_::init();
  handle::init();
  symbol::init();
  context::init();
  word::init();
  word_kind::init();
  callable::init();  // native! action! op!
  natives::init_function_types();  // function! routine!
  path::init();
  issue::init();
  url::init();
  file::init();  // after url!, whose row it inherits
  bitset::init();
  triple::init();
  float_::init();
  percent::init();
  time::init();
  tuple::init();
  pair::init();
  point::init();
  money::init();
  date::init();
  typeset::init();
  vector::init();
  map::init();
  hash::init();
  tag::init();
  email::init();
  ref::init();
  object::init();
  error::init();  // after object!, whose row it inherits
  port::init();   // after object!, whose row it inherits
}

// natives::init_function_types() already ran in row 9 with the datatypes; the natives themselves
// wait for row 24, after the symbol table (21) and the words (23).
void init_natives() {
  natives::init_control();
  natives::init_compare();
  natives::init();
  natives::install_function_natives();
  natives::install_transcode();
}

// The hash table's hooks go in well ahead of collector::init() in row 35, and
// start_up_and_launch() sets collector::active_q only after init() has returned.
void make_root_block() {
  hashtable::install_collector_hooks();
  root::init();
  date::init_months();
}

// money! is set up in two halves: money::init() runs in row 9, and its currencies follow here,
// after the symbol table of row 21.
void init_words() {
  words::init();
  words::init_refinements();
  words::init_constant();
  money::init_currencies();
}

// A row's position decides when it runs; the number is only a label, so keep both in step when
// moving a row. The image tool runs these rows too, without going through entry.cpp, so a row
// cannot count on the stack bounds or the command line set there.
const InitStep steps[] = {
    {1, "keep-in-root", set_keep_in_root},
    {2, "print-hooks/init", print_hooks::init},
    {3, "os/init", platform_init},
    {4, "random/init", random::init},
    {5, "memory/init", memory_init},
    {6, "external/init", external::init},
    {7, "type-name table", datatype::init_tables},
    {8, "actions/type-table", nullptr},
    {9, "datatype initialisers", register_datatypes},
    {10, "bitmap/init-wic", nullptr},
    {11, "image! initialiser", image::init},
    {12, "actions/init", actions::init},
    {13, "memory/alloc-node-frame", alloc_first_node_frame},
    {14, "memory/alloc-series-frame", alloc_first_series_frame},
    {15, "root block", make_root_block},
    {16, "data-stack block", nullptr},
    {17, "call-stack block", nullptr},
    {18, "symbol block", symbol::init_block},
    {19, "global context", context::init_global},
    {20, "case-folding/init", nullptr},
    {21, "symbol hash table", symbol::init_table},
    {22, "datatype/init-names", datatype::init_names},
    {23, "words/init", init_words},
    {24, "natives/init", init_natives},
    {25, "parse/init", parse::init},
    {26, "ownership/init", ownership::init},
    {27, "checksum/init", nullptr},
    {28, "compression/init", nullptr},
    {29, "process/init-output", process::init_output},
    {30, "stack/init", stack::init},
    {31, "lexer/init", lexer::init},
    {32, "kivbin/decode-boot", library::decode_start_up_image},
    {33, "interp/init", interp::init},
    {34, "face-slots/init", face_slots::init},
    {35, "collector/init", collector::init},
};

// The position is the stage number, counted from 1: "system object" is 8 and "operators" 9.
// Inserting a row shifts the numbers handed to library::run_stage() and the two constants in
// run_library_stages(). A null `run` does not skip the stage here, unlike in `steps`.
const LibraryStage stages[] = {
    {"base values", nullptr},
    {"system routines", nullptr},
    {"constants", nullptr},
    {"core functions", nullptr},
    {"type predicates", nullptr},
    {"conversions", nullptr},
    {"standard functions", nullptr},
    {"system object", nullptr},
    {"operators", nullptr},
    {"codecs", nullptr},
    {"reactivity", nullptr},
    {"schemes and URL parser", nullptr},
    {"preprocessor", nullptr},
    {"developer tools", nullptr},
    {"start-up settings", nullptr},
    {"event! datatype", nullptr},
    {"GUI layer", nullptr},
    {"GUI backend globals", nullptr},
    {"platform interface", nullptr},
    {"draw", nullptr},
    {"VID", nullptr},
    {"view functions", nullptr},
    {"event functions", nullptr},
    {"JSON", nullptr},
    {"CSV", nullptr},
    {"program header", nullptr},
    {"help", nullptr},
    {"console", nullptr},
    {"shell words", nullptr},
    {"completion", nullptr},
    {"highlight", nullptr},
    {"GUI console", nullptr},
};

}  // namespace

void init() {
  // A null row is passed over: after row 7 comes row 9.
  for (const InitStep& step : steps)
    if (step.run) step.run();
}

void run_library_stages() {
  // The console's stage makes its routines from these rows, so they are registered before the loop
  // starts.
  console::register_routines();
  // The system object's construction calls functions that use the operators: stage 9 runs just before it.
  constexpr int system_object = 8, operators = 9;
  auto run = [](int number) {
    // Stage numbers start at 1 and the array at 0. A function in the row takes the place of
    // library::run_stage() for that stage.
    const LibraryStage& stage = stages[number - 1];
    if (stage.run)
      stage.run();
    else
      library::run_stage(number);
  };
  // The resulting order is 1 to 7, 9, 8, then 10 to 32: number 8 is skipped when its turn comes
  // and runs right after 9.
  for (int number = 1; number <= static_cast<int>(std::size(stages)); ++number) {
    if (number == system_object) continue;
    run(number);
    if (number == operators) run(system_object);
  }
  library::end_routine_making();
}

}  // namespace kiv::boot
