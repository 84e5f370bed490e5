// System natives: checksum, compress and decompress front the codecs; stats and recycle report and drive the
// memory manager; wait, browse, size?, set-env, get-env and list-env reach the operating system.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/cell_access.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/unicode.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/file.h"
#include "datatypes/series/map.h"
#include "datatypes/series/string.h"
#include "eval/natives.h"
#include "eval/natives_eval.h"
#include "eval/natives_system.h"
#include "io/checksum.h"
#include "io/compression.h"
#include "io/deflate.h"
#include "io/inflate.h"
#include "io/zstd_decode.h"
#include "io/zstd_encode.h"
#include "platform/environment.h"
#include "runtime/interrupt.h"
#include "runtime/heap.h"
#include "runtime/os.h"
#include "runtime/print.h"
#include "runtime/record.h"

namespace kiv::natives {

namespace {

Cell* arg(int32_t i) { return stack::arguments() + i; }

// The bytes of a binary! from its head, or the UTF-8 bytes of a string, copied out of the series (buffers
// move at the next allocation).
std::vector<uint8_t> bytes_of(Cell* value) {
  if (type_of(*value) == TYPE_BINARY) {
    const uint8_t* p = binary::ks_head(*value);
    return std::vector<uint8_t>(p, p + binary::length(*value));
  }
  int32_t length = -1;
  const uint8_t* p = unicode::to_utf8(value, length);
  return std::vector<uint8_t>(p, p + length);
}

// A regular file opened for checksum: folders, devices and pipes are refused (they have no end that a
// checksum could reach, or are not data), and the descriptor is closed on every exit.
class ChecksumFile {
 public:
  explicit ChecksumFile(Cell* file) {
    std::string path = string::to_utf8(*file);
    // Non-blocking so that opening a pipe cannot wait for a writer; it is refused just after.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      close();
      fire(err::access_cannot_open, {*file});
    }
  }
  ChecksumFile(const ChecksumFile&) = delete;
  ChecksumFile& operator=(const ChecksumFile&) = delete;
  ~ChecksumFile() { close(); }

  // Feeds the whole file in fixed-size pieces, so memory stays bounded whatever its size.
  void feed(checksum::Running& sum, Cell* file) {
    std::vector<uint8_t> piece(64 * 1024);
    for (;;) {
      ssize_t got = ::read(fd_, piece.data(), piece.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fire(err::access_cannot_open, {*file});
      if (got == 0) return;
      sum.update(Bytes(piece.data(), static_cast<size_t>(got)));
    }
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

std::string spelling_of(const Cell& word) { return std::string(symbol::name(symbol::resolve(word::symbol(word)))); }

Cell with_word() { return *word::load("with"); }

void set_binary_result(const uint8_t* p, size_t n) {
  if (n > 0x7FFFFFF0u) fire(err::script_too_long);
  stack::set_last_result(binary::make_value(p, static_cast<uint32_t>(n)));
}

// The bytes to sum: a regular file read in pieces, or the bytes of a string or binary held at once.
struct ChecksumInput {
  Cell* value;
  std::optional<ChecksumFile> file;
  std::vector<uint8_t> bytes;

  explicit ChecksumInput(Cell* data) : value(data) {
    if (type_of(*data) == TYPE_FILE)
      file.emplace(data);
    else if (type_of(*data) == TYPE_BINARY || type_of(*data) == TYPE_STRING)
      bytes = bytes_of(data);
    else
      fire(err::script_invalid_arg, {*data});
  }

  void feed(checksum::Running& sum) {
    if (file)
      file->feed(sum, value);
    else
      sum.update(Bytes(bytes.data(), bytes.size()));
  }
};

// Runs a digest or HMAC to its binary! result; a provider failure becomes a language error.
template <class... KeyArgs>
void set_digest_result(ChecksumInput& input, checksum::Method method, KeyArgs... key) {
  try {
    checksum::Running sum(method, key...);
    input.feed(sum);
    crypto::Digest d = sum.digest();
    set_binary_result(d.bytes.data(), d.size);
  } catch (const crypto::ProviderFailure&) {
    fire(err::internal_not_done);
  }
}

void checksum_native(bool, const int32_t* r) {
  ChecksumInput input(arg(0));
  Cell method_word = *arg(1);
  auto method = checksum::method_named(spelling_of(method_word));
  if (!method) fire(err::script_invalid_arg, {method_word});
  Cell* with = r[0] >= 0 ? arg(r[0]) : nullptr;
  using checksum::Method;
  if (*method == Method::crc32 || *method == Method::tcp || *method == Method::adler32) {
    if (with) fire(err::script_invalid_refine_arg, {with_word(), method_word});
    checksum::Running sum(*method);
    input.feed(sum);
    stack::set_last_result(cell::integer(static_cast<int32_t>(sum.number())));
    return;
  }
  if (with && type_of(*with) == TYPE_INTEGER) {
    // The hash-table checksum has no algorithm yet and never looks at the bytes.
    std::ostringstream notice;
    int32_t v = checksum::hash_not_implemented(Bytes(), integer::value(*with), notice);
    std::string text = notice.str();
    if (!text.empty()) sys::print_text(text.c_str());
    stack::set_last_result(cell::integer(v));
    return;
  }
  if (with && (any_string_type(type_of(*with)) || type_of(*with) == TYPE_BINARY)) {
    if (*method == Method::hash) fire(err::script_invalid_refine_arg, {with_word(), *with});
    std::vector<uint8_t> key = bytes_of(with);
    set_digest_result(input, *method, Bytes(key.data(), key.size()));
    return;
  }
  if (with) fire(err::script_invalid_arg, {*with});
  if (*method == Method::hash) fire(err::script_invalid_refine_arg, {with_word(), method_word});
  set_digest_result(input, *method);
}

enum class Codec { zlib, deflate, gzip, zstd };
static_assert(static_cast<int>(Codec::zstd) == static_cast<int>(compression::Method::zstd));

Codec codec_of(const Cell& word) {
  std::string s = spelling_of(word);
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (s == "zlib") return Codec::zlib;
  if (s == "deflate") return Codec::deflate;
  if (s == "gzip") return Codec::gzip;
  if (s == "zstd") return Codec::zstd;
  fire(err::script_invalid_arg, {word});
}

int run_compress(Codec c, uint8_t* out, int32_t& room, const std::vector<uint8_t>& in, int32_t level) {
  auto n = static_cast<int32_t>(in.size());
  switch (c) {
    case Codec::zlib: return zlib::compress(out, room, in.data(), n, level);
    case Codec::deflate: return deflate::compress(out, room, in.data(), n, level);
    case Codec::gzip: return gzip::compress(out, room, in.data(), n, level);
    default: return zstd::compress(out, room, in.data(), n, level);
  }
}

int run_decompress(Codec c, uint8_t* out, int32_t& room, const std::vector<uint8_t>& in) {
  auto n = static_cast<int32_t>(in.size());
  switch (c) {
    case Codec::zlib: return zlib::decompress(out, room, in.data(), n);
    case Codec::deflate: return inflate::decompress(out, room, in.data(), n);
    case Codec::gzip: return gzip::decompress(out, room, in.data(), n);
    default: return zstd::decompress(out, room, in.data(), n);
  }
}

void compress_native(bool, const int32_t* r) {
  Codec codec = codec_of(*arg(1));
  int32_t level = -1;
  if (r[0] >= 0) {
    level = integer::value(*arg(r[0]));
    int32_t highest = codec == Codec::zstd ? 19 : 9;
    if (level < 1 || level > highest) fire(err::script_out_of_range, {*arg(r[0])});
  }
  std::vector<uint8_t> in = bytes_of(arg(0));
  if (in.size() > 0x7FFFFFF0u) fire(err::script_too_long);
  int64_t capacity = static_cast<int64_t>(in.size()) + static_cast<int64_t>(in.size() >> 11) + 32;
  if (capacity > 0x7FFFFFF0) fire(err::script_too_long);
  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  auto room = static_cast<int32_t>(capacity);
  int status = run_compress(codec, out.data(), room, in, level);
  if (status == 1) {
    out.resize(static_cast<size_t>(room));
    status = run_compress(codec, out.data(), room, in, level);
  }
  if (status != 0) fire(err::script_invalid_data);
  set_binary_result(out.data(), static_cast<size_t>(room));
}

// The output is decoded straight into the binary's own buffer, so that a large result is held once.
// Its first room is what the codec measures, or the /size hint bounded by what the input can give; a
// room found too small is replaced once by the size the codec then reports.
void decompress_native(bool, const int32_t* r) {
  if (type_of(*arg(0)) != TYPE_BINARY) fire(err::script_invalid_arg, {*arg(0)});
  Codec codec = codec_of(*arg(1));
  std::vector<uint8_t> in = bytes_of(arg(0));
  int32_t hint = r[0] >= 0 ? integer::value(*arg(r[0])) : -1;
  int32_t room = 0;
  bool measure = codec == Codec::gzip || (codec == Codec::zstd ? hint <= 0 : hint <= static_cast<int32_t>(in.size()));
  if (measure) {
    int status = run_decompress(codec, nullptr, room, in);
    if (status != 0 && status != 1) fire(err::script_invalid_data);
  } else {
    auto method = static_cast<compression::Method>(codec);
    room = static_cast<int32_t>(std::min<int64_t>(hint, compression::most_output(method, static_cast<int64_t>(in.size()))));
  }
  for (int attempt = 0;; ++attempt) {
    if (room > 0x7FFFFFF0) fire(err::script_too_long);
    Cell* result = stack::push(series::make_value(TYPE_BINARY, memory::alloc_bytes(static_cast<uint32_t>(room > 0 ? room : 1))));
    memory::Buffer* b = series::buffer(*result);
    int32_t size = room;
    int status = run_decompress(codec, b->data(), size, in);
    if (status == 1 && attempt == 0) {
      stack::pop(1);
      room = size;
      continue;
    }
    if (status != 0) fire(err::script_invalid_data);
    b->tail = static_cast<uint32_t>(size);
    Cell made = *result;
    stack::pop(1);
    stack::set_last_result(made);
    return;
  }
}

// --- memory statistics -------------------------------------------------------------------------------

// Counts as the language shows them: integer! while they fit, float! above.
Cell count_value(uint64_t n) {
  if (n <= 0x7FFFFFFFu) return cell::integer(static_cast<int32_t>(n));
  Cell c{TYPE_FLOAT, 0, 0, 0};
  float_::set_value(c, static_cast<double>(n));
  return c;
}

// The memory manager's frames measured in this process's own layout: 8-byte node slots, frame records,
// 24-byte buffer headers inside the frames, the big series' records and the heap's 32-byte block headers.
struct MemoryFigures {
  std::vector<std::array<uint64_t, 3>> node_frames;    // free, used, total nodes
  std::vector<std::array<uint64_t, 3>> series_frames;  // free, used, total bytes
  std::vector<uint64_t> big_series;                    // bytes, header included
  uint64_t os_total = 0;
  uint64_t heap_total = 0;
  uint64_t in_use = 0;
};

// Walks the frames into plain numbers before any language value is made, so the walk sees the frame lists
// as they were and nothing it builds is counted.
MemoryFigures measure_memory() {
  collector::CollectionsOff off;
  MemoryFigures m;
  memory::MemoryRecord& r = memory::record();
  for (int32_t k = r.first_node_frame; k != -1; k = memory::node_frame(k).next) {
    const memory::NodeFrame& f = memory::node_frame(k);
    m.node_frames.push_back({f.size - f.used, f.used, f.size});
    m.os_total += uint64_t{f.size} * sizeof(uintptr_t) + sizeof(memory::NodeFrame);
    m.in_use += uint64_t{f.used} * sizeof(uintptr_t);
  }
  for (memory::SeriesFrame* f = r.first_frame; f; f = f->next) {
    auto used = static_cast<uint64_t>(f->heap - f->data());
    auto total = static_cast<uint64_t>(f->tail - f->data());
    m.series_frames.push_back({total - used, used, total});
    m.os_total += f->size + sizeof(memory::SeriesFrame);
    m.in_use += used;
  }
  for (memory::BigRecord* b = r.big_list; b; b = b->next) {
    m.big_series.push_back(b->footprint);
    m.os_total += b->footprint + sizeof(memory::BigRecord);
    m.in_use += b->footprint;
  }
  for (HeapBlock* b = runtime_record().heap_head; b; b = b->next) m.heap_total += b->asked + sizeof(HeapBlock);
  m.os_total += m.heap_total;
  return m;
}

// Appends a value to the block on the stack, marked to start a new line when molded.
void append_on_line(Cell* block, Cell value) {
  set_new_line(value, true);
  cells::append(block, value);
}

Cell* push_triples(const std::vector<std::array<uint64_t, 3>>& rows) {
  Cell* list = stack::push(cells::make_block(static_cast<uint32_t>(rows.size())));
  for (const auto& row : rows) {
    Cell* entry = stack::push(cells::make_block(3));
    for (uint64_t n : row) cells::append(entry, count_value(n));
    append_on_line(list, *entry);
    stack::pop(1);
  }
  return list;
}

// The five-value statistics block: node frames, series frames, big series, the two totals.
Cell* push_memory_block(const MemoryFigures& m) {
  Cell* block = stack::push(cells::make_block(5));
  cells::append(block, *push_triples(m.node_frames));
  stack::pop(1);
  cells::append(block, *push_triples(m.series_frames));
  stack::pop(1);
  Cell* big = stack::push(cells::make_block(static_cast<uint32_t>(m.big_series.size())));
  for (uint64_t n : m.big_series) append_on_line(big, count_value(n));
  cells::append(block, *big);
  stack::pop(1);
  cells::append(block, count_value(m.os_total));
  cells::append(block, count_value(m.heap_total));
  return block;
}

void stats_native(bool, const int32_t* r) {
  bool show = r[0] >= 0;
  bool info = r[1] >= 0;
  MemoryFigures m = measure_memory();
  if (!show && !info) {
    stack::set_last_result(count_value(m.in_use));
    return;
  }
  Cell* block = push_memory_block(m);
  if (info && !show) {
    Cell made = *block;
    stack::pop(1);
    stack::set_last_result(made);
    return;
  }
  Cell fn = global_function("show-memory-stats");
  if (type_of(fn) != TYPE_FUNCTION) fire(err::internal_not_done);
  collector::Rooted name(*word::load("show-memory-stats"));
  call_function(fn, name.get(), {*block});
  stack::pop(2);
  stack::set_last_result(cell::unset());
}

void recycle_native(bool, const int32_t* r) {
  if (r[0] >= 0 || r[1] >= 0) {
    // /off wins when both are given: forbidding is the safe reading of a contradiction.
    collector::active_q = r[1] >= 0 ? 0 : 1;
    stack::set_last_result(cell::unset());
    return;
  }
  collector::do_cycle();
  stack::set_last_result(count_value(measure_memory().in_use));
}

// --- wait ----------------------------------------------------------------------------------------------

DoEvents do_events_hook = nullptr;

void wait_native(bool, const int32_t*) {
  Cell* value = arg(0);
  double seconds;
  switch (type_of(*value)) {
    case TYPE_INTEGER: seconds = integer::value(*value); break;
    case TYPE_FLOAT:
    case TYPE_TIME: seconds = float_::value(*value); break;
    default: fire(err::script_invalid_arg, {*value});
  }
  stack::set_last_result(cell::none());
  // A long wait sleeps in slices, so that Ctrl+C can stop it.
  constexpr double slice = 0.1;
  while (seconds > slice) {
    os::sleep(slice);
    seconds -= slice;
    sys::check_halt();
  }
  os::sleep(seconds);
  if (do_events_hook) do_events_hook();
}

// --- browse --------------------------------------------------------------------------------------------

// A URL must open with a scheme (a letter, then letters, digits, "+", "-" or ".", then ":"), so that what
// the opener receives can never read as one of its options.
bool has_scheme(const std::string& url) {
  size_t i = 0;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !letter(url[0])) return false;
  while (++i < url.size()) {
    char c = url[i];
    if (c == ':') return true;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Starts the desktop's opener with the target as its one argument (no shell reads it) and leaves the child
// to a detached thread that reaps it, so browse never waits for the browser.
bool start_opener(const std::string& target) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void browse_native(bool, const int32_t*) {
  Cell* value = arg(0);
  std::string target;
  if (type_of(*value) == TYPE_FILE) {
    target = file::to_os_path(*value);
    if (target.empty() || target[0] != '/') {
      std::string dir = os::get_current_dir();
      if (dir.empty() || dir.back() != '/') dir += '/';
      target = dir + target;
    }
  } else {
    target = string::to_utf8(*value);
    if (!has_scheme(target)) fire(err::script_invalid_arg, {*value});
  }
  if (target.find('\0') != std::string::npos) fire(err::script_invalid_arg, {*value});
  if (!start_opener(target)) fire(err::access_cannot_open, {*value});
  stack::set_last_result(cell::unset());
}

// --- size? ---------------------------------------------------------------------------------------------

void size_native(bool, const int32_t*) {
  std::string path = file::to_os_path(*arg(0));
  int fd = path.find('\0') == std::string::npos ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  struct stat st;
  bool known = fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) && st.st_size >= 0;
  if (fd >= 0) ::close(fd);
  stack::set_last_result(known ? count_value(static_cast<uint64_t>(st.st_size)) : cell::none());
}

// --- environment ---------------------------------------------------------------------------------------

// The variable's name as UTF-8: a string's text or a word's own spelling (letter case kept).
std::string env_name(const Cell& var) {
  if (word::any_word_type_q(type_of(var))) return std::string(symbol::name(word::symbol(var)));
  return string::to_utf8(var);
}

// A name the system can hold: not empty, no "=", no NUL.
bool valid_env_name(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

void set_env_native(bool, const int32_t*) {
  std::string name = env_name(*arg(0));
  if (!valid_env_name(name)) fire(err::script_invalid_arg, {*arg(0)});
  Cell* value = arg(1);
  if (type_of(*value) == TYPE_NONE) {
    platform::unset_env(name.c_str());
  } else {
    std::string text = string::to_utf8(*value);
    if (text.find('\0') != std::string::npos) fire(err::script_invalid_arg, {*value});
    if (!os::set_env(name.c_str(), text.c_str())) fire(err::script_invalid_arg, {*arg(0)});
  }
  stack::set_last_result(*value);
}

void get_env_native(bool, const int32_t*) {
  std::string name = env_name(*arg(0));
  std::string value;
  // A name no variable can have names none, rather than some other variable cut at a NUL.
  if (!valid_env_name(name) || !os::get_env(name.c_str(), value)) {
    stack::set_last_result(cell::none());
    return;
  }
  Cell* s = string::decode(reinterpret_cast<const uint8_t*>(value.data()), static_cast<uint32_t>(value.size()), nullptr, 0);
  Cell made = *s;
  stack::pop(1);
  stack::set_last_result(made);
}

void list_env_native(bool, const int32_t*) {
  auto pairs = platform::list_env();
  Cell* block = stack::push(cells::make_block(static_cast<uint32_t>(pairs.size() * 2 + 1)));
  for (const auto& [name, value] : pairs) {
    string::decode_in(reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()), block, 0);
    string::decode_in(reinterpret_cast<const uint8_t*>(value.data()), static_cast<uint32_t>(value.size()), block, 0);
  }
  Cell* map = stack::push(cell::none());
  map::make_at(map, block, 0);
  Cell made = *map;
  stack::pop(2);
  stack::set_last_result(made);
}

}  // namespace

void init_system_natives() {
  set_entry(natives::checksum, checksum_native);
  set_entry(natives::compress, compress_native);
  set_entry(natives::decompress, decompress_native);
  set_entry(natives::stats, stats_native);
  set_entry(natives::recycle, recycle_native);
  set_entry(natives::wait, wait_native);
  set_entry(natives::browse, browse_native);
  set_entry(natives::size_q, size_native);
  set_entry(natives::set_env, set_env_native);
  set_entry(natives::get_env, get_env_native);
  set_entry(natives::list_env, list_env_native);
}

void set_do_events_hook(DoEvents hook) { do_events_hook = hook; }

}  // namespace kiv::natives
