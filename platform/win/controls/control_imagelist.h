#pragma once
// Image lists: equal-sized 32-bit images (premultiplied, as every layer bitmap) kept by the list, which
// buttons (BCM_SETIMAGELIST) and other controls draw from. A list owns copies of what was added to it.

#include "platform/win/gdi.h"
#include "platform/win/types.h"

namespace kiv::win {

using HIMAGELIST = Handle<struct ImageListTag>;

enum : UINT { ILC_MASK = 0x0001, ILC_COLOR32 = 0x0020 };
enum : UINT { ILD_NORMAL = 0x0000, ILD_TRANSPARENT = 0x0001 };

// `flags` and `grow` are accepted; every list holds 32-bit images. Null for a size that is not positive.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Adds the bitmap cut into images of the list's width, left to right; answers the first new index, -1 on
// failure. The mask is ignored: the images' own alpha says what shows.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Blends image `index` over the DC at (x, y) by its alpha.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

}  // namespace kiv::win
