// Fonts and text over pango: LOGFONTW to font descriptions, metrics, measuring and drawing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win/constants.h"
#include "platform/win/fonts.h"
#include "platform/win/gdi_record.h"
#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"

// After the layer's headers: glib defines TRUE and FALSE as macros of the same values.
#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <pango/pangocairo.h>

namespace kiv::win {

struct FontRecord {
  LOGFONTW logfont;
  PangoFontDescription* description = nullptr;
  // Hinted metrics in whole pixels, measured on first need.
  bool measured = false;
  int ascent = 0, descent = 0, average_width = 0, max_width = 0, internal_leading = 0;
  bool fixed_pitch = false;

  FontRecord() = default;
  FontRecord(const FontRecord&) = delete;
  FontRecord& operator=(const FontRecord&) = delete;
  ~FontRecord() {
    if (description) pango_font_description_free(description);
  }
};

std::shared_ptr<FontRecord> make_font_record(const LOGFONTW& logfont);
LOGFONTW stock_font_logfont(int index);
const LOGFONTW& logfont_of(const FontRecord& font);

namespace {

constexpr int message_font_points = 9;

// Face names that Windows programs ask for, and the fontconfig family that stands for each.
struct Alias {
  std::u16string_view face;
  const char* family;
};
constexpr Alias aliases[] = {
    {u"consolas", "monospace"},   {u"courier new", "monospace"},    {u"lucida console", "monospace"},
    {u"courier", "monospace"},    {u"segoe ui", "sans-serif"},      {u"tahoma", "sans-serif"},
    {u"ms shell dlg", "sans-serif"}, {u"ms shell dlg 2", "sans-serif"}, {u"arial", "sans-serif"},
    {u"ms sans serif", "sans-serif"}, {u"times new roman", "serif"},
};

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

std::u16string face_of(const LOGFONTW& lf) {
  std::u16string face;
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) face.push_back(lf.lfFaceName[i]);
  return face;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u16string from_utf8(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    int n;
    if (b < 0x80) c = b, n = 1;
    else if ((b >> 5) == 6) c = b & 0x1F, n = 2;
    else if ((b >> 4) == 14) c = b & 0x0F, n = 3;
    else c = b & 0x07, n = 4;
    for (int k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

const char* family_for_face(const std::u16string& face) {
  if (face.empty()) return "sans-serif";
  std::u16string key;
  for (char16_t c : face) key.push_back(lower(c));
  for (const Alias& a : aliases)
    if (a.face == key) return a.family;
  return nullptr;
}

// One font map and one context for every layout, so that measuring and drawing agree: 96 DPI, grayscale
// antialiasing, slight hinting, metrics hinted to whole pixels.
PangoContext* text_context() {
  static PangoContext* context = [] {
    PangoFontMap* map = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 96.0);
    PangoContext* c = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(c, TRUE);
    return c;
  }();
  return context;
}

// Whole-pixel advances as harfbuzz rounds them at the font's pixel size: each glyph's advance and its kerning
// rounded on their own. Pango rounds their sum instead, which drifts a pixel from that now and then; the
// glyphs of every run are shaped once more at the pixel scale and take those advances. Tabs, boxes for
// missing glyphs and runs that shape differently keep pango's widths.
void snap_advances(PangoLayout* layout) {
  const char* text = pango_layout_get_text(layout);
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r; r = r->next) {
      auto* run = static_cast<PangoGlyphItem*>(r->data);
      PangoItem* item = run->item;
      PangoGlyphString* glyphs = run->glyphs;
      if (!item->analysis.font) continue;
      PangoFontDescription* described = pango_font_describe_with_absolute_size(item->analysis.font);
      const double pixels = pango_font_description_get_size(described) / static_cast<double>(PANGO_SCALE);
      pango_font_description_free(described);
      const bool whole = pixels == std::floor(pixels);
      const int scale = static_cast<int>(std::lround(whole ? pixels : pixels * 64));
      hb_font_t* font = hb_font_create(hb_font_get_face(pango_font_get_hb_font(item->analysis.font)));
      hb_font_set_scale(font, scale, scale);
      hb_buffer_t* buffer = hb_buffer_create();
      hb_buffer_add_utf8(buffer, text, -1, static_cast<unsigned>(item->offset), item->length);
      hb_buffer_set_direction(buffer, item->analysis.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(font, buffer, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
      if (static_cast<int>(count) == glyphs->num_glyphs) {
        for (unsigned i = 0; i < count; ++i) {
          PangoGlyphInfo& g = glyphs->glyphs[i];
          if (g.glyph == PANGO_GLYPH_EMPTY || (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) || g.glyph != infos[i].codepoint) continue;
          const long advance = whole ? positions[i].x_advance : std::lround(positions[i].x_advance / 64.0);
          g.geometry.width = static_cast<int>(advance) * PANGO_SCALE;
        }
      }
      hb_buffer_destroy(buffer);
      hb_font_destroy(font);
    }
  }
}

PangoLayout* layout_for(const FontRecord& font, const std::string& utf8) {
  PangoLayout* layout = pango_layout_new(text_context());
  pango_layout_set_font_description(layout, font.description);
  if (font.logfont.lfUnderline || font.logfont.lfStrikeOut) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (font.logfont.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.logfont.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  return layout;
}

// Lays the text out (after every setting) with whole-pixel advances; measuring and drawing come after.
// Pango keeps the line widths it found while breaking lines, so widths are summed from the glyphs here.
void settle(PangoLayout* layout) {
  if (g_object_get_data(G_OBJECT(layout), "kiv-settled")) return;
  snap_advances(layout);
  g_object_set_data(G_OBJECT(layout), "kiv-settled", layout);
}

int width_of_line(PangoLayoutLine* line) {
  int width = 0;
  for (GSList* r = line->runs; r; r = r->next) width += pango_glyph_string_get_width(static_cast<PangoGlyphItem*>(r->data)->glyphs);
  return PANGO_PIXELS(width);
}

int line_width(const FontRecord& font, const char* utf8) {
  PangoLayout* layout = layout_for(font, utf8);
  settle(layout);
  const int width = width_of_line(pango_layout_get_line_readonly(layout, 0));
  g_object_unref(layout);
  return width;
}

// The cell height (ascent + descent) of a family at an em of 1000 pixels, to turn a cell height into an em.
double cell_per_em(PangoFontDescription* description) {
  PangoFontDescription* probe = pango_font_description_copy(description);
  pango_font_description_set_absolute_size(probe, 1000.0 * PANGO_SCALE);
  PangoFont* font = pango_context_load_font(text_context(), probe);
  double ratio = 1.2;
  if (font) {
    PangoFontMetrics* m = pango_font_get_metrics(font, nullptr);
    const double cell = pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m);
    if (cell > 0) ratio = cell / PANGO_SCALE / 1000.0;
    pango_font_metrics_unref(m);
    g_object_unref(font);
  }
  pango_font_description_free(probe);
  return ratio;
}

void measure(FontRecord& font) {
  if (font.measured) return;
  font.measured = true;
  PangoLayout* layout = layout_for(font, "Ag");
  settle(layout);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  font.ascent = PANGO_PIXELS(pango_layout_get_baseline(layout));
  font.descent = logical.height - font.ascent;
  g_object_unref(layout);
  const double em = pango_font_description_get_size(font.description) / static_cast<double>(PANGO_SCALE);
  font.internal_leading = std::max(0, static_cast<int>(std::lround(logical.height - em)));
  font.average_width = line_width(font, "x");
  font.max_width = std::max({line_width(font, "W"), line_width(font, "M"), line_width(font, "@")});
  font.fixed_pitch = line_width(font, "i") == line_width(font, "M");
}

const std::shared_ptr<FontRecord>& font_of(const DeviceContext& dc) {
  static const std::shared_ptr<FontRecord> none;
  if (dc.font_object && dc.font_object->font) return dc.font_object->font;
  const GdiObject* system = object_of(GetStockObject(SYSTEM_FONT));
  return system ? system->font : none;
}

// Text up to `count` units, or up to the terminating zero for -1.
std::u16string_view text_view(LPCWSTR text, int count) {
  if (!text) return {};
  if (count < 0) return std::u16string_view(text);
  return std::u16string_view(text, static_cast<size_t>(count));
}

// Removes the '&' prefix marks: "&&" stands for '&', "&x" underlines x; answers the underlined position.
std::u16string without_prefixes(std::u16string_view s, int* underlined) {
  std::u16string out;
  *underlined = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != u'&') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == u'&') {
      out.push_back(u'&');
      ++i;
    } else if (i + 1 < s.size()) {
      *underlined = static_cast<int>(out.size());
    }
  }
  return out;
}

void set_tab_stops(PangoLayout* layout, const FontRecord& font, int tab_count, const int* positions) {
  PangoTabArray* tabs;
  if (tab_count <= 0 || !positions) {
    tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, 8 * std::max(1, font.average_width));
  } else {
    tabs = pango_tab_array_new(tab_count, TRUE);
    for (int i = 0; i < tab_count; ++i) pango_tab_array_set_tab(tabs, i, PANGO_TAB_LEFT, std::max(1, positions[i]));
  }
  pango_layout_set_tabs(layout, tabs);
  pango_tab_array_free(tabs);
}

struct Extent {
  int width = 0, height = 0;
};

Extent extent_of(PangoLayout* layout) {
  settle(layout);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  int width = 0;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
    width = std::max(width, width_of_line(static_cast<PangoLayoutLine*>(l->data)));
  return {width, logical.height};
}

// The cairo context for text on a DC, or null when nothing would show.
cairo_t* open_text(const DeviceContext& dc, const RECT* clip) {
  cairo_t* cr = open_drawing(target_of(dc));
  if (cr && clip) {
    cairo_rectangle(cr, clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top);
    cairo_clip(cr);
  }
  return cr;
}

// Draws each line of a layout at (x, y), each line placed by the horizontal alignment inside `width`; an
// opaque background fills each line's cell.
void show_lines(cairo_t* cr, const DeviceContext& dc, PangoLayout* layout, int x, int y, int width, UINT format) {
  settle(layout);
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    pango_extents_to_pixels(&logical, nullptr);
    const int line_w = width_of_line(line);
    int lx = x;
    if (format & DT_CENTER) lx = x + (width - line_w) / 2;
    else if (format & DT_RIGHT) lx = x + width - line_w;
    const int top = y + logical.y;
    if (dc.bk_mode == OPAQUE) {
      set_source_color(cr, dc.bk_color);
      cairo_rectangle(cr, lx, top, line_w, logical.height);
      cairo_fill(cr);
    }
    set_source_color(cr, dc.text_color);
    cairo_move_to(cr, lx, y + PANGO_PIXELS(pango_layout_iter_get_baseline(it)));
    pango_cairo_show_layout_line(cr, line);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
}

// Draws one line of text with its top-left corner at (x, y), rotated by the font's escapement around it.
void draw_text_at(const DeviceContext& dc, int x, int y, std::u16string_view text, const RECT* clip) {
  const auto& font = font_of(dc);
  if (!font) return;
  cairo_t* cr = open_text(dc, clip);
  if (!cr) return;
  PangoLayout* layout = layout_for(*font, to_utf8(text));
  settle(layout);
  cairo_translate(cr, x, y);
  if (font->logfont.lfEscapement) cairo_rotate(cr, -font->logfont.lfEscapement * M_PI / 1800.0);
  show_lines(cr, dc, layout, 0, 0, 0, 0);
  g_object_unref(layout);
  finish_drawing(cr);
}

LOGFONTW message_font(UINT dpi) {
  LOGFONTW lf;
  lf.lfHeight = -static_cast<LONG>((message_font_points * static_cast<long>(dpi) + 36) / 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = ANTIALIASED_QUALITY;
  const std::u16string family = resolved_family(u"sans-serif");
  std::copy_n(family.begin(), std::min<size_t>(family.size(), LF_FACESIZE - 1), lf.lfFaceName);
  return lf;
}

}  // namespace

std::string to_utf8(std::u16string_view s, std::vector<int>* offsets) {
  std::string out;
  if (offsets) offsets->assign(s.size() + 1, 0);
  for (size_t i = 0; i < s.size(); ++i) {
    if (offsets) (*offsets)[i] = static_cast<int>(out.size());
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      if (offsets) (*offsets)[i + 1] = static_cast<int>(out.size());
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    append_utf8(out, (c >= 0xD800 && c <= 0xDFFF) || c == 0 ? 0xFFFD : c);
  }
  if (offsets) (*offsets)[s.size()] = static_cast<int>(out.size());
  return out;
}

std::shared_ptr<FontRecord> make_font_record(const LOGFONTW& logfont) {
  auto font = std::make_shared<FontRecord>();
  font->logfont = logfont;
  font->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
  PangoFontDescription* d = pango_font_description_new();
  const std::u16string face = face_of(font->logfont);
  const char* alias = family_for_face(face);
  pango_font_description_set_family(d, alias ? alias : to_utf8(face).c_str());
  pango_font_description_set_weight(d, static_cast<PangoWeight>(logfont.lfWeight == 0 ? FW_NORMAL : std::clamp<LONG>(logfont.lfWeight, 100, 1000)));
  pango_font_description_set_style(d, logfont.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  double em;
  if (logfont.lfHeight < 0) em = -static_cast<double>(logfont.lfHeight);
  else if (logfont.lfHeight > 0) em = logfont.lfHeight / cell_per_em(d);
  else em = -message_font(USER_DEFAULT_SCREEN_DPI).lfHeight;
  pango_font_description_set_absolute_size(d, std::round(em * PANGO_SCALE));
  font->description = d;
  return font;
}

LOGFONTW stock_font_logfont(int index) {
  LOGFONTW lf = message_font(USER_DEFAULT_SCREEN_DPI);
  switch (index) {
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT: {
      lf.lfHeight = 16;
      const std::u16string family = resolved_family(u"monospace");
      std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), 0);
      std::copy_n(family.begin(), std::min<size_t>(family.size(), LF_FACESIZE - 1), lf.lfFaceName);
      break;
    }
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT: lf.lfHeight = 16; break;
    default: break;  // DEFAULT_GUI_FONT and ANSI_VAR_FONT: the message font at 96 DPI
  }
  return lf;
}

const LOGFONTW& logfont_of(const FontRecord& font) { return font.logfont; }

std::u16string resolved_family(LPCWSTR face_name) {
  const std::u16string face = face_name ? std::u16string(face_name) : std::u16string();
  const char* alias = family_for_face(face);
  const std::string wanted = alias ? alias : to_utf8(face);
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(wanted.c_str()));
  if (!pattern) return face;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::u16string family = face;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
    family = from_utf8(reinterpret_cast<const char*>(name));
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

HFONT CreateFontIndirectW(const LOGFONTW* logfont) {
  if (!logfont) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFONT();
  }
  auto object = std::make_shared<GdiObject>();
  object->kind = GdiObject::Kind::font;
  object->font = make_font_record(*logfont);
  return object_as<HFONT>(insert_object(std::move(object)));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, LPCWSTR face_name) {
  LOGFONTW lf;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic != 0);
  lf.lfUnderline = static_cast<BYTE>(underline != 0);
  lf.lfStrikeOut = static_cast<BYTE>(strike_out != 0);
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfOutPrecision = static_cast<BYTE>(out_precision);
  lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
  for (int i = 0; face_name && face_name[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face_name[i];
  return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC h, TEXTMETRICW* tm) {
  const DeviceContext* dc = dc_of(h);
  if (!dc || !tm) return FALSE;
  const auto& font = font_of(*dc);
  if (!font) return FALSE;
  measure(*font);
  *tm = TEXTMETRICW{};
  tm->tmAscent = font->ascent;
  tm->tmDescent = font->descent;
  tm->tmHeight = font->ascent + font->descent;
  tm->tmInternalLeading = font->internal_leading;
  tm->tmAveCharWidth = font->average_width;
  tm->tmMaxCharWidth = font->max_width;
  tm->tmWeight = font->logfont.lfWeight == 0 ? FW_NORMAL : font->logfont.lfWeight;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0xFFFD;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = font->logfont.lfItalic;
  tm->tmUnderlined = font->logfont.lfUnderline;
  tm->tmStruckOut = font->logfont.lfStrikeOut;
  // The pitch bit is set for a variable-pitch font, as Windows has it.
  tm->tmPitchAndFamily = static_cast<BYTE>(TMPF_VECTOR | TMPF_TRUETYPE | (font->fixed_pitch ? 0 : TMPF_FIXED_PITCH));
  tm->tmCharSet = DEFAULT_CHARSET;
  return TRUE;
}

int GetTextFaceW(HDC h, int room, LPWSTR name) {
  const DeviceContext* dc = dc_of(h);
  if (!dc) return 0;
  const auto& font = font_of(*dc);
  if (!font) return 0;
  const std::u16string face = face_of(font->logfont);
  if (!name) return static_cast<int>(face.size()) + 1;
  if (room <= 0) return 0;
  const size_t n = std::min(face.size(), static_cast<size_t>(room - 1));
  std::copy_n(face.begin(), n, name);
  name[n] = 0;
  return static_cast<int>(n);
}

BOOL GetTextExtentPoint32W(HDC h, LPCWSTR text, int count, SIZE* size) {
  const DeviceContext* dc = dc_of(h);
  if (!dc || !size || count < 0 || (!text && count > 0)) return FALSE;
  const auto& font = font_of(*dc);
  if (!font) return FALSE;
  measure(*font);
  PangoLayout* layout = layout_for(*font, to_utf8(text_view(text, count)));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  const Extent e = extent_of(layout);
  g_object_unref(layout);
  size->cx = e.width;
  size->cy = font->ascent + font->descent;
  return TRUE;
}

DWORD GetTabbedTextExtentW(HDC h, LPCWSTR text, int count, int tab_count, const int* tab_positions) {
  const DeviceContext* dc = dc_of(h);
  if (!dc || count < 0 || (!text && count > 0)) return 0;
  const auto& font = font_of(*dc);
  if (!font) return 0;
  measure(*font);
  PangoLayout* layout = layout_for(*font, to_utf8(text_view(text, count)));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  set_tab_stops(layout, *font, tab_count, tab_positions);
  const Extent e = extent_of(layout);
  g_object_unref(layout);
  return static_cast<DWORD>(std::min(e.width, 0xFFFF)) | (static_cast<DWORD>(font->ascent + font->descent) << 16);
}

int DrawTextW(HDC h, LPCWSTR text, int count, RECT* rect, UINT format) {
  const DeviceContext* dc = dc_of(h);
  if (!dc || !rect || (!text && count != 0)) return 0;
  const auto& font = font_of(*dc);
  if (!font) return 0;
  measure(*font);
  const int line_height = font->ascent + font->descent;
  const bool single = (format & DT_SINGLELINE) != 0;
  int underlined = -1;
  const std::u16string shown =
      (format & DT_NOPREFIX) ? std::u16string(text_view(text, count)) : without_prefixes(text_view(text, count), &underlined);
  if (format & DT_HIDEPREFIX) underlined = -1;
  if (shown.empty()) {
    // Nothing to draw: a single line keeps its height, several lines have none.
    const int height = single ? line_height : 0;
    if (format & DT_CALCRECT) rect->right = rect->left, rect->bottom = rect->top + height;
    return height;
  }
  std::vector<int> offsets;
  const std::string utf8 = to_utf8(shown, &offsets);
  PangoLayout* layout = layout_for(*font, utf8);
  if (underlined >= 0) {
    PangoAttrList* attrs = pango_layout_get_attributes(layout) ? pango_attr_list_copy(pango_layout_get_attributes(layout))
                                                                 : pango_attr_list_new();
    PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    u->start_index = static_cast<guint>(offsets[underlined]);
    u->end_index = static_cast<guint>(offsets[underlined + 1]);
    pango_attr_list_insert(attrs, u);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
  if (format & DT_EXPANDTABS) set_tab_stops(layout, *font, 0, nullptr);
  const long long room = static_cast<long long>(rect->right) - rect->left;
  // Widths beyond what any layout needs (the measuring idiom passes 0x7FFFFFFF) leave lines unbroken.
  const bool limited = room > 0 && room < (1 << 20);
  if ((format & DT_WORDBREAK) && !single && limited) {
    pango_layout_set_width(layout, static_cast<int>(room) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  }
  if ((format & DT_END_ELLIPSIS) && limited) {
    pango_layout_set_width(layout, static_cast<int>(room) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  const Extent e = extent_of(layout);
  if (format & DT_CALCRECT) {
    rect->right = rect->left + e.width;
    rect->bottom = rect->top + e.height;
    g_object_unref(layout);
    return e.height;
  }
  int y = rect->top;
  if (single && (format & DT_VCENTER)) y = rect->top + (rect->bottom - rect->top - e.height) / 2;
  else if (single && (format & DT_BOTTOM)) y = rect->bottom - e.height;
  cairo_t* cr = open_text(*dc, (format & DT_NOCLIP) ? nullptr : rect);
  if (cr) {
    show_lines(cr, *dc, layout, rect->left, y, rect->right - rect->left, format);
    finish_drawing(cr);
  }
  g_object_unref(layout);
  return (single && (format & (DT_VCENTER | DT_BOTTOM))) ? y + e.height - rect->top : e.height;
}

BOOL TextOutW(HDC h, int x, int y, LPCWSTR text, int count) {
  const DeviceContext* dc = dc_of(h);
  if (!dc || count < 0 || (!text && count > 0)) return FALSE;
  draw_text_at(*dc, x, y, text_view(text, count), nullptr);
  return TRUE;
}

BOOL ExtTextOutW(HDC h, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int*) {
  const DeviceContext* dc = dc_of(h);
  if (!dc || (!text && count > 0)) return FALSE;
  if ((options & ETO_OPAQUE) && rect) {
    if (cairo_t* cr = open_drawing(target_of(*dc))) {
      set_source_color(cr, dc->bk_color);
      cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
      cairo_fill(cr);
      finish_drawing(cr);
    }
  }
  if (count > 0) draw_text_at(*dc, x, y, std::u16string_view(text, count), (options & ETO_CLIPPED) ? rect : nullptr);
  return TRUE;
}

BOOL SystemParametersInfoForDpi(UINT action, UINT, void* out, UINT, UINT dpi) {
  if (!out) return FALSE;
  switch (action) {
    case SPI_GETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICSW*>(out);
      const LOGFONTW font = message_font(dpi ? dpi : USER_DEFAULT_SCREEN_DPI);
      m->iBorderWidth = 1;
      m->iScrollWidth = m->iScrollHeight = GetSystemMetricsForDpi(SM_CXVSCROLL, dpi);
      m->iCaptionWidth = m->iCaptionHeight = GetSystemMetricsForDpi(SM_CYCAPTION, dpi);
      m->iSmCaptionWidth = m->iSmCaptionHeight = GetSystemMetricsForDpi(SM_CYCAPTION, dpi);
      m->iMenuWidth = m->iMenuHeight = GetSystemMetricsForDpi(SM_CYMENU, dpi);
      m->lfCaptionFont = m->lfSmCaptionFont = m->lfMenuFont = m->lfStatusFont = m->lfMessageFont = font;
      m->iPaddedBorderWidth = 0;
      return TRUE;
    }
    case SPI_GETHIGHCONTRAST: {
      auto* hc = static_cast<HIGHCONTRASTW*>(out);
      hc->dwFlags = 0;
      hc->lpszDefaultScheme = nullptr;
      return TRUE;
    }
    case SPI_GETWORKAREA: *static_cast<RECT*>(out) = primary_work_area(); return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}

BOOL SystemParametersInfoW(UINT action, UINT param, void* out, UINT win_ini) {
  return SystemParametersInfoForDpi(action, param, out, win_ini, GetDpiForSystem());
}

namespace {

PangoLayout* single_line_layout(const FontRecord& font, const std::string& utf8, const std::vector<int>& tab_stops) {
  PangoLayout* layout = layout_for(font, utf8);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  set_tab_stops(layout, font, static_cast<int>(tab_stops.size()), tab_stops.data());
  settle(layout);
  return layout;
}

}  // namespace

std::vector<int> text_line_positions(HDC h, std::u16string_view text, const std::vector<int>& tab_stops) {
  const DeviceContext* dc = dc_of(h);
  if (!dc) return {};
  const auto& font = font_of(*dc);
  if (!font) return {};
  measure(*font);
  std::vector<int> offsets;
  const std::string utf8 = to_utf8(text, &offsets);
  PangoLayout* layout = single_line_layout(*font, utf8, tab_stops);
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
  std::vector<int> xs(text.size() + 1, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && offsets[i] == offsets[i - 1]) {
      xs[i] = xs[i - 1];
      continue;
    }
    int x = 0;
    pango_layout_line_index_to_x(line, offsets[i], FALSE, &x);
    xs[i] = PANGO_PIXELS(x);
  }
  xs[text.size()] = line ? width_of_line(line) : 0;
  g_object_unref(layout);
  return xs;
}

BOOL draw_text_line(HDC h, int x, int y, std::u16string_view text, const std::vector<int>& tab_stops,
                    const RECT* clip) {
  const DeviceContext* dc = dc_of(h);
  if (!dc) return FALSE;
  const auto& font = font_of(*dc);
  if (!font) return FALSE;
  if (text.empty()) return TRUE;
  measure(*font);
  cairo_t* cr = open_text(*dc, clip);
  if (!cr) return TRUE;
  PangoLayout* layout = single_line_layout(*font, to_utf8(text), tab_stops);
  show_lines(cr, *dc, layout, x, y, 0, 0);
  g_object_unref(layout);
  finish_drawing(cr);
  return TRUE;
}

}  // namespace kiv::win
