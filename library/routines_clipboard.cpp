#include "library/routines_clipboard.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "core/unicode.h"
#include "datatypes/series/file.h"
#include "datatypes/series/image.h"
#include "datatypes/series/image_bitmap.h"
#include "io/image_codec.h"
#include "platform/win/clipboard_store.h"
#include "platform/win/presenter.h"

namespace kiv::library::clipboard_routines {

namespace {

using routine::Value;

Value result(const Cell& v) {
  stack::set_last_result(v);
  return Value{};
}
Value logic_result(bool v) { return Value{.integer = v ? 1 : 0}; }

std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Value files_result(const std::vector<std::string>& paths) {
  Cell* block = stack::push(series::make_value(TYPE_BLOCK, memory::alloc_cells(static_cast<uint32_t>(paths.size()) + 1)));
  for (const std::string& path : paths) {
    Cell* file = stack::push(text_buffer::make_from_utf8(path, TYPE_FILE));
    *memory::alloc_tail_cell(series::buffer(*block)) = *file;
    stack::pop(1);
  }
  return result(*block);
}

// An image! of encoded bytes; none when they are no image the codecs know.
Value image_result(const std::vector<uint8_t>& encoded) {
  image_codec::Raster raster;
  if (image_codec::decode(encoded.data(), encoded.size(), raster) != image_codec::ok) return result(cell::none());
  Cell* image = stack::push(cell::none());
  image::make_at(image, bitmap::adopt_pixels(raster.width, raster.height, raster.pixels));
  return result(*image);
}

// Paths from a block of files (or strings), relative ones joined to the current folder since other programs
// know nothing of it; false when the block holds anything else.
bool paths_of(const Cell& block, std::vector<std::string>* paths) {
  std::string folder;
  for (uint32_t i = cells::head_of(block); i < cells::tail_of(block); ++i) {
    Cell item = cells::get(block, i);
    if (type_of(item) != TYPE_FILE && type_of(item) != TYPE_STRING) return false;
    std::string path = file::to_os_path(item);
    if (!path.empty() && path[0] != '/') {
      if (folder.empty()) {
        char buffer[PATH_MAX];
        folder = getcwd(buffer, sizeof buffer) ? buffer : "";
        if (folder.empty() || folder.back() != '/') folder.push_back('/');
      }
      path = folder + path;
    }
    paths->push_back(std::move(path));
  }
  return true;
}

bool put_image(const Cell& image, win::ClipboardStore& store) {
  if (image::pixel_count(image) == 0 || image::record(image) == no_node) return store.put({});
  std::vector<uint8_t> png;
  image_codec::Status s;
  try {
    s = image_codec::encode_png(bitmap::read_pixels(image::record(image)), image::width(image), image::height(image), png);
  } catch (const std::bad_alloc&) {
    s = image_codec::no_memory;
  }
  if (s != image_codec::ok) return false;
  return store.put({{std::string(win::clip_png), std::move(png)}});
}

}  // namespace

Value read(const Value*, uint32_t) {
  win::ClipboardStore& store = win::presenter().clipboard();
  const std::optional<std::vector<std::string>> types = store.types();
  if (!types) return result(cell::logic(false));
  const std::vector<std::string_view>& preference = win::read_preference();
  const int chosen = win::first_offered(*types, preference);
  if (chosen < 0) return result(cell::none());
  const std::optional<std::vector<uint8_t>> bytes = store.fetch(preference[chosen]);
  if (!bytes) return result(cell::logic(false));
  if (chosen == 0) return result(text_buffer::make_from_utf8(as_text(*bytes)));
  if (chosen == 1) return files_result(win::uri_list_to_paths(as_text(*bytes)));
  return image_result(*bytes);
}

Value write(const Value* p, uint32_t) {
  const Cell& data = *p[0].cell;
  win::ClipboardStore& store = win::presenter().clipboard();
  switch (type_of(data)) {
    case TYPE_NONE: return logic_result(store.put({}));
    case TYPE_STRING: {
      int32_t length = -1;
      const uint8_t* bytes = unicode::to_utf8(p[0].cell, length);
      return logic_result(store.put({{std::string(win::clip_text), std::vector<uint8_t>(bytes, bytes + length)}}));
    }
    case TYPE_BLOCK: {
      std::vector<std::string> paths;
      if (!paths_of(data, &paths)) return logic_result(false);
      const std::string list = win::paths_to_uri_list(paths);
      return logic_result(store.put({{std::string(win::clip_files), std::vector<uint8_t>(list.begin(), list.end())}}));
    }
    case TYPE_IMAGE: return logic_result(put_image(data, store));
    default: fire(err::script_invalid_arg, {data});
  }
}

}  // namespace kiv::library::clipboard_routines
