#include "console/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/series/string.h"
#include "eval/interpreter.h"
#include "library/loader.h"
#include "platform/command_line.h"
#include "runtime/print.h"
#include "runtime/stdout.h"

namespace kiv::console {

namespace {

// The first argument that is not a "--" switch names the script.
const std::string* script_argument() {
  const auto& args = platform::arguments();
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) continue;
    return &args[i];
  }
  return nullptr;
}

// Reads a script file whole. Only a regular file is read: a folder or a device (an endless one such as
// /dev/zero) would give no script or never end; those, and a file that cannot be opened or read, answer false.
bool read_file(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char chunk[65536];
  while (ok) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // A script past what a string can hold is refused rather than read until memory runs out.
    if (text.size() + static_cast<size_t>(n) > 0x7FFFFFF0u) ok = false;
    if (ok) text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Skips a `Kiv [...]` header at the head of a loaded script.
void skip_header(Cell* code) {
  // Words match without case (the currency KIV may be the spelling that others resolve to); interning may
  // allocate, so it comes before the buffer is read.
  Symbol header = symbol::resolve(symbol::make("Kiv"));
  memory::Buffer* b = series::buffer(*code);
  uint32_t n = b->used() / sizeof(Cell);
  if (n < 2) return;
  const Cell& first = b->head_cell()[0];
  const Cell& second = b->head_cell()[1];
  if (type_of(first) == TYPE_WORD && type_of(second) == TYPE_BLOCK && symbol::resolve(word::symbol(first)) == header)
    code->data1 = 2;
}

// The terminal console's sink for printed values.
void print_to_stdout(const Cell* text, bool line_feed) {
  std::string utf8 = string::to_utf8(*text);
  stdout_::write_utf8(utf8.data(), utf8.size(), line_feed);
}

int run_script(const std::string& path) {
  std::string text;
  if (!read_file(path, text)) {
    collector::Rooted file(string::make_from_utf8(path, TYPE_FILE));
    fire(err::access_cannot_open, {*file});
  }
  collector::Rooted code;
  library::load_text(code.get(), text.data(), text.size());
  skip_header(code.get());
  stack::mark(interp::body_word(), stack::header_native);
  interp::eval(code.get(), interp::Delivery::result);
  stack::unwind();
  stdout_::flush();
  return 0;
}

}  // namespace

int launch() {
  print_hooks::add(print_to_stdout, nullptr);
  if (const std::string* script = script_argument()) return run_script(*script);
  sys::print_line({"--== Kiv ", "0.1.0", " ==-- "});
  sys::print_line({"Type HELP for starting information. "});
  sys::print_line({""});
  stdout_::flush();
  return 0;
}

}  // namespace kiv::console
