// Transcodes a file of Kiv literals for the lexer benchmark.
//   kiv_transcode FILE [RUNS]
// Loads the file's bytes as a binary! RUNS times (default 1) and transcodes it each time. Prints the check
// line of the load benchmark on standard output ("N WORD": the rows of the outer block and the third value of
// the last row) and "T load SECONDS" (the fastest run) on standard error. Exit status 2 on bad use or an
// unreadable file; a syntax error ends the program as an uncaught error does.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/series/string.h"
#include "io/lexer.h"
#include "boot/init.h"
#include "runtime/record.h"

namespace {

using namespace kiv;

const Cell& cell_at(const Cell& block, uint32_t i) { return memory::buffer_of(node_from(block.data2))->head_cell()[block.data1 + i]; }
uint32_t length_of(const Cell& block) { return memory::buffer_of(node_from(block.data2))->used() / sizeof(Cell) - block.data1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kiv_transcode FILE [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::fprintf(stderr, "kiv_transcode: cannot read %s\n", argv[1]);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  boot::init();
  collector::active_q = 1;
  runtime::keep_in_root = 0;

  Cell* source = stack::push(Cell{TYPE_NONE, 0, 0, 0});
  Node n = memory::alloc_bytes(static_cast<uint32_t>(bytes.size()));
  memory::Buffer* b = memory::buffer_of(n);
  std::memcpy(b->data(), bytes.data(), bytes.size());
  b->tail = static_cast<uint32_t>(bytes.size());
  *source = series::make_value(TYPE_BINARY, n);
  Cell* result = stack::push(Cell{TYPE_UNSET, 0, 0, 0});

  double best = 1e30;
  for (int r = 0; r < (runs < 1 ? 1 : runs); ++r) {
    auto start = std::chrono::steady_clock::now();
    lexer::scan_binary_input(result, *source, -1, false, true, true, nullptr, nullptr, nullptr);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  std::fprintf(stderr, "T load %.4f\n", best);
  if (type_of(*result) != TYPE_BLOCK || length_of(*result) != 1 || type_of(cell_at(*result, 0)) != TYPE_BLOCK) {
    std::printf("unexpected result\n");
    return 0;
  }
  const Cell& rows = cell_at(*result, 0);
  uint32_t count = length_of(rows);
  std::string last = "-";
  if (count && type_of(cell_at(rows, count - 1)) == TYPE_BLOCK && length_of(cell_at(rows, count - 1)) > 2)
    last = string::to_utf8(cell_at(cell_at(rows, count - 1), 2));
  std::printf("%u %s\n", count, last.c_str());
  return 0;
}
