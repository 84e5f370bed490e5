// Feeds arbitrary bytes to the KIVBIN decoder as a script's decode sees them (the compact and the standard
// form by the flags byte, LZ-packed when bit 1 is set): every image must decode or raise a Kiv error, never
// fault, hang or read outside its bytes. Whatever decodes is encoded again, which must succeed or refuse the
// value with a Kiv error.
//
// With KIVBIN_SEEDS naming a folder, the program writes the seed images there and ends instead: a table of
// values of every kind with a record, each in both forms, and LZ-packed when packing shrinks it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/init.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/stack.h"
#include "eval/interpreter.h"
#include "io/kivbin.h"
#include "io/lz.h"
#include "library/loader.h"
#include "runtime/record.h"
#include "runtime/throw.h"
#include "tests/fuzz/guarded.h"

namespace {

using namespace kiv;
using fuzz::guarded;

const char* const values[] = {
    "5",
    "[1 -2 3.5 12.5% 1:02:03 29-Feb-2024/10:11:12+2:00 3x4 1.2.3.4 $1.25 #\"a\" #issue none true integer!]",
    "b: [1] reduce [b b next b]",
    "x: [1] append/only x x x",
    "[\"abc\" \"\u03B1\u03B2\" \"\U0001F600\" %file http://example.org <t> a@b.c #{0102}]",
    "[a b: 'c :d /e a/b c/d: 'e/f :g/h (1 + 2)]",
    "reduce [make vector! [integer! 16 [1 2]] make bitset! \"abc\" complement make bitset! \"a\"]",
    "reduce [make hash! [a 1 b 2] make map! [a 1 \"b\" [2]]]",
    "o: make object! [a: 1 s: \"x\" f: func [x /y z] [x + a]] reduce [o in o 'a get in o 'f]",
    "make object! [a: 1 log: [] on-change*: func [word old new] [append log word]]",
    "f: func [x] [x * 2] reduce [:f first body-of :f :f]",
    "reduce [:add :+ :append]",
    "make error! [script invalid-data]",
    "reduce [make image! [2x1 #{FF000080FFFF}] make image! 0x2]",
    "append/dup copy [] [a b c d e f g h] 40",
};

// The environment a script decodes in: the boot library and the stages, which install the decoder's hooks.
bool init() {
  boot::init();
  collector::active_q = 0;
  runtime::keep_in_root = 1;
  library::load_boot();
  collector::active_q = 1;
  runtime::keep_in_root = 0;
  boot::run_library_stages();
  return true;
}

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// The same image with the rest after its 8 header bytes LZ-packed, or empty when packing does not shrink it.
std::vector<uint8_t> packed(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> out(image.size());
  const int32_t n = lz::compress(image.data() + 8, static_cast<int32_t>(image.size() - 8), out.data());
  if (n < 0) return {};
  std::vector<uint8_t> result(image.begin(), image.begin() + 8);
  result[7] |= 2;
  result.insert(result.end(), out.begin(), out.begin() + n);
  return result;
}

// Writes every value's images into `folder`; false when a value has none.
bool write_seeds(const char* folder) {
  int written = 0;
  for (const char* text : values) {
    stack::init();
    try {
      collector::Rooted code;
      library::load_text(code.get(), text, std::strlen(text));
      stack::mark(interp::body_word(), stack::header_try);
      interp::eval(code.get(), interp::Delivery::result);
      collector::Rooted value(*stack::arguments());
      for (bool compact : {true, false}) {
        const std::vector<uint8_t> image = kivbin::encode(*value, compact);
        const std::string name = std::string(folder) + "/seed-" + std::to_string(written++);
        write(name, image);
        const std::vector<uint8_t> lz = packed(image);
        if (!lz.empty()) write(name + "-lz", lz);
      }
    } catch (const sys::SystemThrow&) {
      sys::set_thrown_code(0);
      std::fprintf(stderr, "fuzz_kivbin_decode: no image for %s\n", text);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("KIVBIN_SEEDS")) {
    init();
    std::exit(write_seeds(folder) ? 0 : 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = init();
  (void)ready;
  if (size > 1 << 16) return 0;
  const std::vector<uint8_t> image(data, data + size);  // the decoder's bytes must not move
  collector::Rooted decoded(cells::make_block(1));
  bool done = false;
  guarded([&] {
    kivbin::decode(image.data(), image.size(), decoded.get());
    done = true;
  });
  if (done) {
    for (bool compact : {true, false}) guarded([&] { (void)kivbin::encode(*decoded, compact); });
  }
  return 0;
}
