#pragma once
// file!: file and folder paths in the string! layout, "/" as the only separator.
//
// Invariants:
// - A file cell has the string! layout with type 8; file! is a child of url! (its make, to and path joining)
//   and of string! through it.
// - Paths are POSIX: the operating-system form of a path is its own text (no drive letters, no
//   backslashes, names kept as they are); only /full adds the current folder before a relative path.
// - read and write go through the POSIX back end io/file_io; a path ending in "/" (or naming "." or "..")
//   is a folder, and reading it lists its names. delete, query and rename still raise internal not-done.

#include <cstdint>
#include <string>

#include "core/cell.h"

namespace kiv::file {

// The operating-system form of the path from its head, as UTF-8 for the POSIX calls.
std::string to_os_path(const Cell& file);
// Appends the operating-system form of the path (a file! or string!, from its head) to `output`; with
// `full` a relative path (an empty one too) starts with the current folder.
void convert_to_local(const Cell& path, Cell* output, bool full);
// The process's current folder as a new string! on the value stack, ending with "/".
Cell* get_current_dir();
// Decodes external text (encoding 0 UTF-8, -1 UTF-16LE) onto the value stack as a file!.
Cell* decode_push(const uint8_t* text, uint32_t length, int32_t encoding);
Cell* push(const Cell& value);
// Replaces every backslash from the head to the tail by a slash, in place.
void to_forward_slashes(Cell* file);

// Actions.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* delete_(Cell* file);
Cell* query(Cell* file);
Cell* rename(Cell* from, Cell* to);
Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as);
Cell* write(Cell* destination, Cell* data, bool binary, bool lines, bool info, bool append, Cell* part, Cell* seek,
            Cell* allow, Cell* as);

// Registers file! (right after url!).
void init();

}  // namespace kiv::file
