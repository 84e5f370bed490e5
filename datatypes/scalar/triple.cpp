/*
 * Writes three signed integers as bracketed text into a buffer and registers that for the type;
 * mold passes straight to form, so both give the same text.
 */
#include "datatypes/scalar/triple.h"

#include <string>

#include "core/datatype.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/string.h"

namespace kiv::triple {

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  std::string text = "make triple! [";
  for (int i = 0; i < 3; ++i) {
    if (i > 0) text += ' ';
    text += integer::to_text(component(*value, i));
  }
  text += ']';
  string::append_ascii(buffer, text);
  // The whole text is written whatever the limit, so the answer can be negative.
  return limit - static_cast<int32_t>(text.size());
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

void init() { datatype::register_type(TYPE_TRIPLE, 0, "triple!", {.form = form, .mold = mold}); }

}  // namespace kiv::triple
