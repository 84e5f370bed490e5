#pragma once
// read-clipboard and write-clipboard: Kiv values to and from the presenter's clipboard store.

#include <cstdint>

#include "eval/routine.h"

namespace kiv::library::clipboard_routines {

// The clipboard's text as a string! (line ends as given), else its files as a block of file!, else its PNG,
// JPEG or GIF image as an image! (none when undecodable); none when empty; false when it cannot be read.
routine::Value read(const routine::Value* p, uint32_t count);
// Puts a string! (as written, LF kept), a block of files, an image! (as PNG) or none (clears); false when the
// clipboard could not be taken or the block holds other values. Other types raise invalid-arg.
routine::Value write(const routine::Value* p, uint32_t count);

}  // namespace kiv::library::clipboard_routines
