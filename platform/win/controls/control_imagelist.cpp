// Image lists over memory bitmaps.
#include "platform/win/controls/control_imagelist.h"

#include <map>
#include <vector>

namespace kiv::win {

namespace {

// Holds image lists in one function-local map from a numeric handle to a cell size and the bitmaps
// the list owns. Adding cuts a strip into cells and copies them through two memory DCs; drawing
// selects one stored copy into a temporary DC and alpha-blends it unscaled. Calls on an existing
// list look its handle up first, so an unknown or destroyed handle gives FALSE, -1 or 0.
struct ImageList {
  int cx = 0, cy = 0;
  std::vector<HBITMAP> images;
};

// Ids count up from 1, so a destroyed list's handle names nothing until the counter wraps.
struct Lists {
  std::map<uint32_t, ImageList> all;
  uint32_t next = 1;
};

Lists& lists() {
  static Lists l;
  return l;
}

// The pointer stays good while other lists come and go, since map nodes do not move.
ImageList* list_of(HIMAGELIST h) {
  auto it = lists().all.find(h.value);
  return it == lists().all.end() ? nullptr : &it->second;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) return HIMAGELIST();
  Lists& l = lists();
  const uint32_t id = l.next++;
  l.all[id] = ImageList{cx, cy, {}};
  return HIMAGELIST(id);
}

BOOL ImageList_Destroy(HIMAGELIST h) {
  ImageList* list = list_of(h);
  if (!list) return FALSE;
  for (HBITMAP b : list->images) DeleteObject(b);
  lists().all.erase(h.value);
  return TRUE;
}

// A strip 50 wide in a list 16 wide gives images at x 0, 16 and 32; the last 2 columns are
// dropped, as are rows below the list's height.
int ImageList_Add(HIMAGELIST h, HBITMAP image, HBITMAP) {
  ImageList* list = list_of(h);
  BITMAP info;
  if (!list || !GetObjectW(image, sizeof info, &info) || info.bmWidth < list->cx || info.bmHeight < list->cy) return -1;
  const int first = static_cast<int>(list->images.size());
  const HDC source = CreateCompatibleDC(HDC());
  const HDC target = CreateCompatibleDC(HDC());
  const HGDIOBJ old_source = SelectObject(source, image);
  if (!old_source) {
    // A bitmap still selected into another DC cannot be read from here.
    DeleteDC(source);
    DeleteDC(target);
    return -1;
  }
  for (int x = 0; x + list->cx <= info.bmWidth; x += list->cx) {
    const HBITMAP copy = CreateCompatibleBitmap(source, list->cx, list->cy);
    const HGDIOBJ old_target = SelectObject(target, copy);
    BitBlt(target, 0, 0, list->cx, list->cy, source, x, 0, SRCCOPY);
    // The copy must leave this DC before it is stored: ImageList_Draw selects it into another.
    SelectObject(target, old_target);
    list->images.push_back(copy);
  }
  SelectObject(source, old_source);
  DeleteDC(source);
  DeleteDC(target);
  return first;
}

int ImageList_GetImageCount(HIMAGELIST h) {
  const ImageList* list = list_of(h);
  return list ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST h, int* cx, int* cy) {
  const ImageList* list = list_of(h);
  if (!list || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST h, int index, HDC dc, int x, int y, UINT) {
  const ImageList* list = list_of(h);
  if (!list || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  const HDC source = CreateCompatibleDC(dc);
  const HGDIOBJ old = SelectObject(source, list->images[static_cast<size_t>(index)]);
  BLENDFUNCTION blend;
  blend.AlphaFormat = AC_SRC_ALPHA;
  const BOOL done = AlphaBlend(dc, x, y, list->cx, list->cy, source, 0, 0, list->cx, list->cy, blend);
  SelectObject(source, old);
  DeleteDC(source);
  return done;
}

}  // namespace kiv::win
