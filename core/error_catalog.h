#pragma once
// The error catalogue's ids and tables, derived from the one list in core/error_catalog.def.
//
// Invariants:
// - err::Id counts every id of every category in catalogue order; raise sites name an id as err::ident, so a
//   misspelt id does not compile.
// - `catalog::categories` lists the categories in order (their index x 100 is their code) with the range of
//   their ids in `catalog::messages`; an id's position in its category is its index in the catalogue's
//   category object less the two leading fields (`code` and `type`).

#include <array>
#include <cstddef>
#include <cstdint>

namespace kiv::err {

enum class Id : uint16_t {
#define KIV_ERROR_CATEGORY(name, title)
#define KIV_ERROR(ident, name, kind, parts) ident,
#include "core/error_catalog.def"
#undef KIV_ERROR
#undef KIV_ERROR_CATEGORY
};
using enum Id;

enum class Template : bool { text, block };

namespace catalog {

struct Category {
  const char* name;
  const char* title;
  uint16_t first;  // the first id of the category, as an index of `messages`
  uint16_t count;
};

struct Message {
  const char* name;
  Template kind;
  const char* parts;
  uint16_t category;
  uint16_t position;  // within the category
};

namespace detail {

struct Row {
  bool opens_category;
  const char* ident;
  const char* name;
  const char* text;
  Template kind;
};

inline constexpr Row rows[] = {
#define KIV_ERROR_CATEGORY(name, title) {true, "", name, title, Template::text},
#define KIV_ERROR(ident, name, kind, parts) {false, #ident, name, parts, Template::kind},
#include "core/error_catalog.def"
#undef KIV_ERROR
#undef KIV_ERROR_CATEGORY
};

constexpr size_t count_rows(bool categories) {
  size_t n = 0;
  for (const Row& r : rows) n += r.opens_category == categories;
  return n;
}

// Every C++ name reads as its category and id words: script_invalid_arg for script invalid-arg.
constexpr bool idents_follow_names() {
  const char* category = "";
  for (const Row& r : rows) {
    if (r.opens_category) {
      category = r.name;
      continue;
    }
    const char* i = r.ident;
    for (const char* c = category; *c; ++c, ++i)
      if (*i != *c) return false;
    if (*i++ != '_') return false;
    for (const char* n = r.name; *n; ++n, ++i)
      if (*i != (*n == '-' ? '_' : *n)) return false;
    if (*i) return false;
  }
  return true;
}
static_assert(idents_follow_names(), "an error's C++ name must be its category and id, joined by '_'");

}  // namespace detail

inline constexpr size_t category_count = detail::count_rows(true);
inline constexpr size_t message_count = detail::count_rows(false);

struct Tables {
  std::array<Category, category_count> categories;
  std::array<Message, message_count> messages;
};

constexpr Tables build() {
  Tables t{};
  size_t c = 0;
  size_t m = 0;
  for (const detail::Row& r : detail::rows) {
    if (r.opens_category) {
      t.categories[c++] = Category{r.name, r.text, static_cast<uint16_t>(m), 0};
      continue;
    }
    Category& owner = t.categories[c - 1];
    t.messages[m++] = Message{r.name, r.kind, r.text, static_cast<uint16_t>(c - 1), owner.count++};
  }
  return t;
}

inline constexpr Tables tables = build();
inline constexpr const std::array<Category, category_count>& categories = tables.categories;
inline constexpr const std::array<Message, message_count>& messages = tables.messages;

}  // namespace catalog

constexpr const catalog::Message& message(Id id) { return catalog::messages[static_cast<size_t>(id)]; }
constexpr const catalog::Category& category(Id id) { return catalog::categories[message(id).category]; }
constexpr uint16_t category_index(Id id) { return message(id).category; }
// The spellings of an id's category and of the id, as the catalogue's words.
constexpr const char* category_name(Id id) { return category(id).name; }
constexpr const char* name(Id id) { return message(id).name; }

}  // namespace kiv::err
