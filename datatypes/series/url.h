#pragma once
// url!: uniform resource locators in the string! layout, and the percent encoding that url! mold, the
// enhex and dehex natives share.
//
// Invariants:
// - A url cell has the string! layout with type 9; file! (type 8) inherits this row's make, to and
//   eval-path.
// - Encoding works on the UTF-8 form of the text: a byte stands for itself when the chosen set allows it,
//   else it becomes "%" and two upper-case hexadecimal digits. Bytes of 128 and above are always escaped.
// - Decoding turns a valid escape (or a run of escapes that spells one UTF-8 sequence) into its code point;
//   anything else, a broken escape included, is kept as it stands.
// - read and write of urls that begin with "http" (lower case) go to the HTTP client; other schemes belong
//   to ports: until they exist open, read and write raise internal not-done.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cell.h"

namespace kiv::url {

// Selectors of `encode_char` and `encode`: the unreserved set of RFC 3986, or the wider url set.
constexpr uint32_t unreserved_set = 254;
constexpr uint32_t url_set = 255;

// Whether the byte stands for itself in the set (bytes of 128 and above never do).
bool allowed(uint32_t selector, uint8_t byte);
// The text that stands for one byte: the byte itself, or its escape; `length` receives 1 or 3.
const char* encode_char(uint32_t selector, const uint8_t* byte, uint32_t& length);
// Appends to `output` the encoding of the text's UTF-8 form from its head.
void encode(const Cell& text, Cell* output, uint32_t selector);
// The same on UTF-8 bytes, for the runtime's own use and for tests.
std::string encode_utf8(std::string_view utf8, uint32_t selector);
// True, with the byte in `out`, when `p` (with `available` bytes) holds "%" and two hexadecimal digits.
bool decode_escape(const uint8_t* p, size_t available, uint8_t& out);
// Appends the percent-decoded text of `text` (from its head) to `output`. An escaped UTF-8 sequence that is
// not valid raises access invalid-utf8 with its bytes.
void decode(const Cell& text, Cell* output);
// UTF-8 text into a temporary string, percent-decoded into a new string of one-byte units, stored in the
// current frame's result slot and answered.
Cell* decode_push(const uint8_t* text, uint32_t length);
Cell* push(const Cell& value);
// A port made from the url by the library's URL parser, opened when `open_it` (internal not-done until
// the port datatype installs its hook).
Cell* to_port(Cell* url, bool new_, bool read, bool write, bool seek, Cell* allow, bool open_it);
// The port datatype, above this layer, makes ports from urls through this hook.
using ToPort = Cell* (*)(Cell* url, bool new_, bool read, bool write, bool seek, Cell* allow, bool open_it);
void set_to_port_hook(ToPort hook);

// The HTTP client, which the I/O layer installs when it starts (it sits above the series): sends `method` (a
// word's spelling) to the url with the headers (a block, or null for the default ones) and the data (or
// null), and pushes the result; a failure raises access no-connect.
using HttpClient = Cell* (*)(std::string_view method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines,
                             bool info);
extern HttpClient http_client;

// Actions (registered for url!; file! inherits make, to and eval-path).
Cell* make(Cell* result, Cell* spec, uint32_t type);
Cell* to(Cell* result, Cell* spec, uint32_t type);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
// Joins the parent (a url! or file!) with the element, one "/" between them; the parent is unchanged.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
Cell* open(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow);
Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as);
Cell* write(Cell* destination, Cell* data, bool binary, bool lines, bool info, bool append, Cell* part, Cell* seek,
            Cell* allow, Cell* as);

// Registers url! (after issue!, before file!).
void init();

}  // namespace kiv::url
