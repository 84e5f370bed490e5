#pragma once
// An area of whole pixels as a cairo region: update regions of windows and the GDI region objects. Unions
// and differences stay exact however many rectangles they take; the rectangles a region gives out are
// disjoint and in cairo's order (bands top to bottom, left to right inside a band).

#include <cairo.h>

#include <vector>

#include "platform/win/types.h"

namespace kiv::win {

class Region {
 public:
  Region();
  explicit Region(const RECT& r);
  Region(const Region& other);
  Region(Region&& other) noexcept;
  Region& operator=(const Region& other);
  Region& operator=(Region&& other) noexcept;
  ~Region();

  bool empty() const;
  RECT bounds() const;  // all zero when empty
  int rect_count() const;
  std::vector<RECT> rects() const;
  bool contains(LONG x, LONG y) const;
  bool operator==(const Region& other) const;

  void clear();
  void add(const RECT& r);
  void add(const Region& other);
  void subtract(const RECT& r);
  void subtract(const Region& other);
  void intersect(const RECT& r);
  void intersect(const Region& other);
  void exclusive_or(const Region& other);
  void offset(LONG dx, LONG dy);

 private:
  cairo_region_t* region_;
};

}  // namespace kiv::win
