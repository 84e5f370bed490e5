#include "platform/win/region.h"

#include <utility>

namespace kiv::win {

namespace {

cairo_rectangle_int_t cairo_rect(const RECT& r) {
  // Reversed or empty rectangles cover nothing.
  const int w = r.right > r.left ? r.right - r.left : 0, h = r.bottom > r.top ? r.bottom - r.top : 0;
  return {r.left, r.top, w, h};
}

RECT win_rect(const cairo_rectangle_int_t& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

}  // namespace

Region::Region() : region_(cairo_region_create()) {}
Region::Region(const RECT& r) : region_(nullptr) {
  const cairo_rectangle_int_t c = cairo_rect(r);
  region_ = cairo_region_create_rectangle(&c);
}
Region::Region(const Region& other) : region_(cairo_region_copy(other.region_)) {}
Region::Region(Region&& other) noexcept : region_(std::exchange(other.region_, cairo_region_create())) {}
Region& Region::operator=(const Region& other) {
  if (this != &other) {
    cairo_region_t* copy = cairo_region_copy(other.region_);
    cairo_region_destroy(region_);
    region_ = copy;
  }
  return *this;
}
Region& Region::operator=(Region&& other) noexcept {
  std::swap(region_, other.region_);
  return *this;
}
Region::~Region() { cairo_region_destroy(region_); }

bool Region::empty() const { return cairo_region_is_empty(region_); }

RECT Region::bounds() const {
  if (empty()) return {};
  cairo_rectangle_int_t r;
  cairo_region_get_extents(region_, &r);
  return win_rect(r);
}

int Region::rect_count() const { return cairo_region_num_rectangles(region_); }

std::vector<RECT> Region::rects() const {
  std::vector<RECT> out;
  const int n = rect_count();
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region_, i, &r);
    out.push_back(win_rect(r));
  }
  return out;
}

bool Region::contains(LONG x, LONG y) const { return cairo_region_contains_point(region_, x, y); }
bool Region::operator==(const Region& other) const { return cairo_region_equal(region_, other.region_); }

void Region::clear() { *this = Region(); }

void Region::add(const RECT& r) {
  const cairo_rectangle_int_t c = cairo_rect(r);
  cairo_region_union_rectangle(region_, &c);
}
void Region::add(const Region& other) { cairo_region_union(region_, other.region_); }
void Region::subtract(const RECT& r) {
  const cairo_rectangle_int_t c = cairo_rect(r);
  cairo_region_subtract_rectangle(region_, &c);
}
void Region::subtract(const Region& other) { cairo_region_subtract(region_, other.region_); }
void Region::intersect(const RECT& r) {
  const cairo_rectangle_int_t c = cairo_rect(r);
  cairo_region_intersect_rectangle(region_, &c);
}
void Region::intersect(const Region& other) { cairo_region_intersect(region_, other.region_); }
void Region::exclusive_or(const Region& other) { cairo_region_xor(region_, other.region_); }
void Region::offset(LONG dx, LONG dy) { cairo_region_translate(region_, dx, dy); }

}  // namespace kiv::win
