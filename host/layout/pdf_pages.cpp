#include "host/layout/pdf_pages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "host/layout/pdf_pictures.h"

namespace msw::host {

namespace {

constexpr double kTwipsPerPoint = 20.0;
constexpr int64_t kDefaultTabTwips = 720;
// Default stops are made up to this far past the line's end: Pango places
// a tab past its last stop by the spacing of the last two.
constexpr int kMaxDefaultStops = 64;
// The characters no face could draw that a warning names.
constexpr size_t kNamedMissing = 5;
// The most bytes of decoded pictures one page may hold.
constexpr uint64_t kMaxPagePictureBytes = 32u * 1024 * 1024;

double pt(int64_t twips) { return static_cast<double>(twips) / kTwipsPerPoint; }
int pango(double points) {
  return static_cast<int>(std::lround(points * PANGO_SCALE));
}
double fromPango(int units) { return static_cast<double>(units) / PANGO_SCALE; }

std::string lower(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// The family fontconfig gives for `family`, or "" when there is none.
std::string lookUpFamily(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::string name;
  FcChar8* found = nullptr;
  if (match != nullptr &&
      FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch) {
    name = reinterpret_cast<const char*>(found);
  }
  if (match != nullptr) FcPatternDestroy(match);
  return name;
}

// The same, remembered by each thread: the installed faces do not change
// while the program runs.
std::string matchedFamily(const std::string& family) {
  thread_local std::map<std::string, std::string> known;
  auto found = known.find(family);
  if (found != known.end()) return found->second;
  std::string match = lookUpFamily(family);
  if (known.size() < 256) known.emplace(family, match);
  return match;
}

cairo_status_t writeToFile(void* closure, const unsigned char* data,
                           unsigned int length) {
  auto* file = static_cast<std::FILE*>(closure);
  return std::fwrite(data, 1, length, file) == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// A picture drawn in a line: Pango holds its place, the shape renderer
// draws it there.
// The part keeps the picture it decoded and counted against the page's
// bound, so that what is drawn is what was measured, decoded once (a
// metafile is drawn by a process of its own).
struct ShapePicture {
  cairo_surface_t* surface = nullptr;  // owned
  int pixelsWide = 0, pixelsHigh = 0;
  double width = 0, height = 0;  // points
  ShapePicture() = default;
  ShapePicture(const ShapePicture&) = delete;
  ShapePicture& operator=(const ShapePicture&) = delete;
  ~ShapePicture() {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

void drawShape(cairo_t* cr, PangoAttrShape* attr, gboolean doPath,
               gpointer /*data*/) {
  if (doPath) return;
  auto* shape = static_cast<ShapePicture*>(attr->data);
  if (shape == nullptr || shape->surface == nullptr) return;
  double x = 0, y = 0;
  cairo_get_current_point(cr, &x, &y);
  cairo_save(cr);
  // The picture stands on the baseline.
  cairo_translate(cr, x, y - shape->height);
  cairo_scale(cr, shape->width / shape->pixelsWide,
              shape->height / shape->pixelsHigh);
  cairo_set_source_surface(cr, shape->surface, 0, 0);
  // Nearest: a page for archives shows the pixels as they are, and leaves
  // smoothing to the viewer.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, shape->pixelsWide, shape->pixelsHigh);
  cairo_fill(cr);
  cairo_restore(cr);
}

// What a part of a paragraph becomes before its lines are placed.
struct BuiltPart {
  PangoLayout* layout = nullptr;
  std::string text;
  double originPt = 0;  // the layout's left edge from the column's
  struct Range {
    int begin, end;  // bytes of the layout's text
  };
  std::vector<Range> placeholders;  // framed
  std::map<int, Leader> leaders;    // a tab's byte to its leader
  std::map<int, uint32_t> colours;  // a tab's byte to its text colour
  std::vector<std::unique_ptr<ShapePicture>> shapes;
  ~BuiltPart() {
    if (layout != nullptr) g_object_unref(layout);
  }
};

}  // namespace

bool facesInstalled(std::string& error) {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  bool any = set != nullptr && set->nfont > 0;
  if (set != nullptr) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  if (!any) {
    error =
        "PDF output needs an installed font and none is installed (install "
        "fonts-liberation2, the faces metric-compatible with the documents' "
        "own)";
  }
  return any;
}

// One document is laid out at a time in the process: laid out side by side
// (-j), Pango and Cairo's shared font caches measured some lines a hair
// differently from a run alone, and the same input must give the same
// bytes at any -j.
std::mutex& layoutTurn() {
  static std::mutex turn;
  return turn;
}

struct PageLayout::State {
  std::unique_lock<std::mutex> turn{layoutTurn(), std::defer_lock};
  DocumentInfo info;
  PageFrame frame;
  Columns cols;
  int64_t columnWidth = 0;  // twips
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  std::vector<LaidParagraph> header, footer;

  int page = 0;  // the page being drawn, from 1
  bool pageOpen = false;
  bool pageHasBody = false;
  int column = 0;
  double y = 0;           // points from the top edge
  double bodyTop = 0;     // of this page
  double bodyBottom = 0;  // of this page
  double sectionTop = 0;  // where the columns of this page's section start
  double lowest = 0;      // the lowest body line of the page
  bool columnHasContent = false;

  std::vector<PageNote> notes;
  std::set<std::string> said;
  uint64_t missingChars = 0;
  std::vector<gunichar> missingNamed;
  std::map<int64_t, std::string> families;  // font index to family drawn
  PrintableGeometry geometry;
  PrintAdjustments adjusted;  // what the geometry held, said at the end
  int64_t lineWidth = 0;      // the narrowest line of the part being built
  bool headerCounted = false, footerCounted = false;
  // The decoded pictures' bytes on page `pixelsPage`.
  uint64_t pagePictureBytes = 0;
  int pixelsPage = 0;
  // The header's or footer's text was cut before the layout saw it.
  bool flowCut[2] = {false, false};

  // Each face's line gap in points, the face held while it is known.
  std::map<PangoFont*, double> gaps;

  ~State() {
    releaseGaps();
    if (context != nullptr) g_object_unref(context);
    if (fontMap != nullptr) g_object_unref(fontMap);
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }

  void note(const std::string& text, bool loss) {
    if (said.insert(text).second) notes.push_back({text, loss});
  }

  void releaseGaps() {
    for (auto& known : gaps) g_object_unref(known.first);
    gaps.clear();
  }

  // A line as placed, in points from its top: the gap above it, its
  // height with the gap, where its baseline and its left edge lie.
  struct LineBox {
    double gap = 0, height = 0, baseline = 0, left = 0;
  };
  LineBox lineBox(PangoLayoutIter* iter) {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    LineBox box;
    box.gap = lineGap(pango_layout_iter_get_line_readonly(iter));
    box.height = fromPango(logical.height) + box.gap;
    box.baseline =
        box.gap + fromPango(pango_layout_iter_get_baseline(iter) - logical.y);
    box.left = fromPango(logical.x);
    return box;
  }

  // The leading a line's faces give beyond their ascent and descent (their
  // metrics' line gap, the external leading of the time): the office suite
  // adds it to every line it prints of our packages, so the pages keep
  // their lines where its print of them does.
  double lineGap(PangoLayoutLine* line) {
    double gap = 0;
    for (GSList* run = line->runs; run != nullptr; run = run->next) {
      const auto* item = static_cast<PangoGlyphItem*>(run->data);
      PangoFont* font = item->item->analysis.font;
      if (font == nullptr) continue;
      auto known = gaps.find(font);
      if (known == gaps.end()) {
        double face = 0;
        hb_font_t* hb = pango_font_get_hb_font(font);
        hb_font_extents_t e{};
        if (hb != nullptr && hb_font_get_h_extents(hb, &e) && e.line_gap > 0 &&
            e.ascender - e.descender > 0) {
          PangoFontMetrics* m = pango_font_get_metrics(font, nullptr);
          face = fromPango(pango_font_metrics_get_ascent(m) +
                           pango_font_metrics_get_descent(m)) *
                 e.line_gap / static_cast<double>(e.ascender - e.descender);
          pango_font_metrics_unref(m);
        }
        known = gaps.emplace(static_cast<PangoFont*>(g_object_ref(font)), face)
                    .first;
      }
      gap = std::max(gap, known->second);
    }
    return gap;
  }

  // ---- faces --------------------------------------------------------------

  const std::string& familyFor(int64_t font) {
    auto found = families.find(font);
    if (found != families.end()) return found->second;
    const bool named =
        font >= 0 && static_cast<size_t>(font) < info.faces.size();
    const Face face =
        named ? info.faces[static_cast<size_t>(font)] : info.defaultFace();
    const std::string name =
        named && static_cast<size_t>(font) < info.fonts.size()
            ? info.fonts[static_cast<size_t>(font)]
            : info.defaultFontName();
    std::string drawn = matchedFamily(face.family);
    if (drawn.empty()) drawn = face.family;
    if (lower(drawn) != lower(face.family)) {
      note("the face '" + (name.empty() ? face.family : name) +
               "' is not installed and is drawn in '" + drawn + "'",
           false);
    }
    return families.emplace(font, drawn).first->second;
  }

  PangoFontDescription* fontFor(const CharProps& c) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, familyFor(c.font).c_str());
    const uint32_t held = geometry.holdFontSize(c.size, lineWidth, &adjusted);
    const double size =
        static_cast<double>(held != 0 ? held : kDefaultPointSize);
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_font_description_set_weight(
        d, c.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(
        d, c.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
  }

  // ---- one part's lines ---------------------------------------------------

  static std::string objectLabel(const LaidObject& o) {
    return o.index >= 0 ? "object " + std::to_string(o.index)
                        : std::string("object");
  }

  // Shapes the part for a frame `width` twips wide whose left room is
  // `leftRoom`; `pageNumber` is what a page-number field shows.
  // Shapes the part for a frame `width` twips wide in a flow of columns
  // `flowColumns` (held); `pageNumber` is what a page-number field shows;
  // `count`: its undrawable characters count (a header's only once).
  void build(const LaidParagraph& p, int64_t width, const Columns& flowColumns,
             int pageNumber, BuiltPart& out, bool count = true) {
    ParagraphProps scratch;
    const ParagraphProps& props =
        geometry.holdParagraph(p.props, flowColumns, scratch, &adjusted);
    lineWidth = geometry.lineWidth(props, flowColumns);
    const int64_t first = p.continued ? 0 : props.firstLine;
    const int64_t origin = props.left + std::min<int64_t>(0, first);
    const int64_t layoutWidth = width - origin - props.right;
    out.originPt = pt(origin);

    PangoLayout* layout = pango_layout_new(context);
    out.layout = layout;
    PangoAttrList* attrs = pango_attr_list_new();
    std::string& text = out.text;
    CharProps firstProps, spanProps;
    bool haveFirst = false, spanOpen = false;
    int spanBegin = 0;
    for (const LaidPiece& piece : p.pieces) {
      const int begin = static_cast<int>(text.size());
      switch (piece.kind) {
        case InlineKind::text:
          text += piece.text;
          break;
        case InlineKind::tab:
          out.leaders[begin] =
              piece.leader != Leader::none ? piece.leader : props.leader;
          out.colours[begin] = piece.props.hasColour ? piece.props.colour : 0;
          text += '\t';
          break;
        case InlineKind::lineBreak:
          text += "\u2028";
          break;
        case InlineKind::pageNumber:
          text += std::to_string(pageNumber);
          break;
        case InlineKind::date:
          text += info.date;
          break;
        case InlineKind::object: {
          if (piece.object >= p.objects.size()) break;
          const LaidObject& o = p.objects[piece.object];
          std::string why;
          if (!o.read || o.data.empty()) {
            why = o.read ? "empty" : o.error.empty() ? "not read" : o.error;
          } else if (isPicture(o.type)) {
            DecodedPicture picture;
            decodePicture(o.type, o.data, picture);
            // Cairo holds a page's pictures until the page is written: their
            // pixels together stay within a bound (a JPEG's are never
            // filled, so they do not count).
            const uint64_t bytes =
                o.type == MediaType::jpeg
                    ? 0
                    : static_cast<uint64_t>(picture.width) * picture.height * 4;
            if (pixelsPage != pageNumber) {
              pixelsPage = pageNumber;
              pagePictureBytes = 0;
            }
            if (picture.surface != nullptr &&
                pagePictureBytes + bytes > kMaxPagePictureBytes) {
              picture.error =
                  "more picture pixels on one page than it may hold";
            } else if (picture.surface != nullptr) {
              pagePictureBytes += bytes;
              Size natural = o.natural;
              if (natural.width <= 0 || natural.height <= 0) {
                natural = {picture.width * 15, picture.height * 15};
              }
              Size fitted = fitSize(
                  natural, layoutWidth,
                  std::max<int64_t>(frame.textHeight(), kPrintableMinTwips));
              auto shape = std::make_unique<ShapePicture>();
              shape->surface = picture.surface;
              picture.surface = nullptr;
              shape->pixelsWide = picture.width;
              shape->pixelsHigh = picture.height;
              shape->width = pt(fitted.width);
              shape->height = pt(fitted.height);
              text += "\uFFFC";
              PangoRectangle rect{0, -pango(shape->height), pango(shape->width),
                                  pango(shape->height)};
              PangoAttribute* a = pango_attr_shape_new_with_data(
                  &rect, &rect, shape.get(), nullptr, nullptr);
              a->start_index = static_cast<guint>(begin);
              a->end_index = static_cast<guint>(text.size());
              pango_attr_list_insert(attrs, a);
              out.shapes.push_back(std::move(shape));
              break;
            }
            if (why.empty()) why = picture.error;
          } else {
            why = std::string(mediaTypeName(o.type)) + ", not a picture";
          }
          const std::string label = objectLabel(o);
          note(label + " is shown as a placeholder: " + why, true);
          text += "[" + label + ": " + mediaTypeName(o.type) + "]";
          out.placeholders.push_back({begin, static_cast<int>(text.size())});
          break;
        }
        default:
          break;
      }
      const int end = static_cast<int>(text.size());
      if (end == begin && piece.kind != InlineKind::text) continue;
      if (!haveFirst) {
        firstProps = piece.props;
        haveFirst = true;
      }
      // Pieces of the same properties share their attributes.
      if (spanOpen && !(spanProps == piece.props)) {
        addSpan(attrs, spanProps, spanBegin, begin);
        spanOpen = false;
      }
      if (!spanOpen) {
        spanOpen = true;
        spanProps = piece.props;
        spanBegin = begin;
      }
    }
    if (spanOpen) {
      addSpan(attrs, spanProps, spanBegin, static_cast<int>(text.size()));
    }
    // Pango would mark a break inside a word with a hyphen the document
    // does not have.
    PangoAttribute* hyphens = pango_attr_insert_hyphens_new(FALSE);
    hyphens->start_index = 0;
    hyphens->end_index = PANGO_ATTR_INDEX_TO_TEXT_END;
    pango_attr_list_insert(attrs, hyphens);
    // An empty line has the height of the paragraph's first face.
    PangoFontDescription* d = fontFor(haveFirst ? firstProps : CharProps{});
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);

    pango_layout_set_width(layout,
                           pango(pt(std::max<int64_t>(layoutWidth, 1))));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_indent(layout, pango(pt(first)));
    switch (props.alignment) {
      case Alignment::right:
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        break;
      case Alignment::centre:
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        break;
      case Alignment::justify:
        pango_layout_set_justify(layout, TRUE);
        break;
      case Alignment::left:
        break;
    }
    setTabs(layout, props, origin, layoutWidth);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    if (count) countMissing(layout);
  }

  void addSpan(PangoAttrList* attrs, const CharProps& c, int begin, int end) {
    auto span = [&](PangoAttribute* a) {
      a->start_index = static_cast<guint>(begin);
      a->end_index = static_cast<guint>(end);
      pango_attr_list_insert(attrs, a);
    };
    PangoFontDescription* d = fontFor(c);
    span(pango_attr_font_desc_new(d));
    pango_font_description_free(d);
    if (c.hasColour && c.colour != 0) {
      span(pango_attr_foreground_new(
          static_cast<guint16>((c.colour >> 16 & 0xFF) * 257),
          static_cast<guint16>((c.colour >> 8 & 0xFF) * 257),
          static_cast<guint16>((c.colour & 0xFF) * 257)));
    }
    if (c.underline) span(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (c.strike) span(pango_attr_strikethrough_new(TRUE));
  }

  // Tab stops from the margin, as the document measures them; default
  // stops every half inch after the last.
  static void setTabs(PangoLayout* layout, const ParagraphProps& props,
                      int64_t origin, int64_t layoutWidth) {
    struct Stop {
      int64_t at;
      PangoTabAlign align;
      bool decimal;
    };
    std::vector<Stop> stops;
    int64_t last = 0;
    for (const TabStopProps& t : props.tabs) {
      if (t.position - origin <= 0) continue;
      PangoTabAlign align = PANGO_TAB_LEFT;
      if (t.kind == TabKind::right) align = PANGO_TAB_RIGHT;
      if (t.kind == TabKind::centre) align = PANGO_TAB_CENTER;
      if (t.kind == TabKind::decimal) align = PANGO_TAB_DECIMAL;
      if (!stops.empty() && t.position - origin <= stops.back().at) continue;
      stops.push_back({t.position - origin, align, t.kind == TabKind::decimal});
      last = t.position;
    }
    int64_t next = (std::max<int64_t>(last, origin) / kDefaultTabTwips + 1) *
                   kDefaultTabTwips;
    for (int n = 0; n < kMaxDefaultStops &&
                    (n < 2 || next - origin <= layoutWidth + kDefaultTabTwips);
         ++n, next += kDefaultTabTwips) {
      if (next - origin <= 0) continue;
      stops.push_back({next - origin, PANGO_TAB_LEFT, false});
    }
    PangoTabArray* tabs =
        pango_tab_array_new(static_cast<gint>(stops.size()), FALSE);
    for (size_t i = 0; i < stops.size(); ++i) {
      pango_tab_array_set_tab(tabs, static_cast<gint>(i), stops[i].align,
                              pango(pt(stops[i].at)));
      if (stops[i].decimal) {
        pango_tab_array_set_decimal_point(tabs, static_cast<gint>(i), '.');
      }
    }
    pango_layout_set_tabs(layout, tabs);
    pango_tab_array_free(tabs);
  }

  void countMissing(PangoLayout* layout) {
    int unknown = pango_layout_get_unknown_glyphs_count(layout);
    if (unknown <= 0) return;
    missingChars += static_cast<uint64_t>(unknown);
    if (missingNamed.size() >= kNamedMissing) return;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr;
         l = l->next) {
      auto* line = static_cast<PangoLayoutLine*>(l->data);
      for (GSList* r = line->runs; r != nullptr; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
          PangoGlyph g = run->glyphs->glyphs[i].glyph;
          if ((g & PANGO_GLYPH_UNKNOWN_FLAG) == 0) continue;
          gunichar c = g & ~PANGO_GLYPH_UNKNOWN_FLAG;
          if (std::find(missingNamed.begin(), missingNamed.end(), c) ==
                  missingNamed.end() &&
              missingNamed.size() < kNamedMissing) {
            missingNamed.push_back(c);
          }
        }
      }
    }
  }

  // ---- drawing a line -----------------------------------------------------

  void drawLine(const BuiltPart& part, PangoLayoutLine* line, double x,
                double baseline, double top, double height) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x, baseline);
    pango_cairo_show_layout_line(cr, line);
    drawLeaders(part, line, x, baseline);
    for (const BuiltPart::Range& r : part.placeholders) {
      if (r.end <= line->start_index ||
          r.begin >= line->start_index + line->length) {
        continue;
      }
      int from = 0, to = 0;
      pango_layout_line_index_to_x(line, std::max(r.begin, line->start_index),
                                   FALSE, &from);
      int lastByte = std::min(r.end, line->start_index + line->length);
      pango_layout_line_index_to_x(line, lastByte, FALSE, &to);
      cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
      cairo_set_line_width(cr, 0.5);
      cairo_rectangle(cr, x + fromPango(from) - 1.5, top + 0.5,
                      fromPango(to - from) + 3, height - 1);
      cairo_stroke(cr);
    }
  }

  // Pango draws no leaders: the gap each tab leaves is filled here.
  void drawLeaders(const BuiltPart& part, PangoLayoutLine* line, double x,
                   double baseline) {
    if (part.leaders.empty()) return;
    double runX = 0;
    for (GSList* r = line->runs; r != nullptr; r = r->next) {
      auto* run = static_cast<PangoGlyphItem*>(r->data);
      double size = 12;
      if (run->item->analysis.font != nullptr) {
        PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
        size = fromPango(pango_font_description_get_size(d));
        pango_font_description_free(d);
      }
      for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
        const PangoGlyphInfo& g = run->glyphs->glyphs[i];
        const double w = fromPango(g.geometry.width);
        const int index = run->item->offset + run->glyphs->log_clusters[i];
        auto leader = part.leaders.find(index);
        if (leader != part.leaders.end() && leader->second != Leader::none) {
          uint32_t c = part.colours.at(index);
          cairo_set_source_rgb(cr, (c >> 16 & 0xFF) / 255.0,
                               (c >> 8 & 0xFF) / 255.0, (c & 0xFF) / 255.0);
          fillGap(leader->second, x + runX, x + runX + w, baseline, size);
        }
        runX += w;
      }
    }
  }

  void fillGap(Leader leader, double from, double to, double baseline,
               double size) {
    const double pad = size * 0.25;
    from += pad;
    to -= pad;
    if (to <= from) return;
    switch (leader) {
      case Leader::dots:
      case Leader::hyphens: {
        // On a grid from the page's edge, so leaders of lines one above
        // the other line up.
        const double pitch = size * (leader == Leader::dots ? 0.35 : 0.5);
        for (double at = std::ceil(from / pitch) * pitch;
             at + pitch * 0.3 <= to; at += pitch) {
          if (leader == Leader::dots) {
            cairo_arc(cr, at, baseline - size * 0.06, size * 0.05, 0, 2 * M_PI);
            cairo_fill(cr);
          } else {
            cairo_rectangle(cr, at, baseline - size * 0.3, pitch * 0.55,
                            size * 0.06);
            cairo_fill(cr);
          }
        }
        break;
      }
      case Leader::underscores:
        cairo_rectangle(cr, from, baseline + size * 0.08, to - from,
                        size * 0.05);
        cairo_fill(cr);
        break;
      case Leader::equals:
        cairo_rectangle(cr, from, baseline - size * 0.32, to - from,
                        size * 0.05);
        cairo_rectangle(cr, from, baseline - size * 0.18, to - from,
                        size * 0.05);
        cairo_fill(cr);
        break;
      case Leader::none:
        break;
    }
  }

  // ---- header and footer --------------------------------------------------

  // Lays out `flow` from `top` across the text width, drawing it when
  // `draw`; its height in points.
  // Lays out `flow` from `top` across the text width, drawing it when
  // `draw`, no taller than `room`; its height in points. Lines past the
  // room are left off, and said.
  double flowBlock(const std::vector<LaidParagraph>& flow, double top,
                   bool draw, bool& counted, double room, const char* name) {
    double y0 = top;
    bool clipped = false;
    for (const LaidParagraph& p : flow) {
      if (clipped) break;
      if (p.anchorOnly) continue;
      if (!p.continued) y0 += pt(p.props.spaceBefore);
      BuiltPart part;
      build(p, frame.textWidth(), Columns{}, page, part, draw && !counted);
      PangoLayoutIter* iter = pango_layout_get_iter(part.layout);
      do {
        const LineBox box = lineBox(iter);
        if (y0 + box.height - top > room) {
          clipped = true;
          break;
        }
        if (draw) {
          drawLine(part, pango_layout_iter_get_line_readonly(iter),
                   pt(frame.marginLeft) + part.originPt + box.left,
                   y0 + box.baseline, y0 + box.gap, box.height - box.gap);
        }
        y0 += box.height;
      } while (pango_layout_iter_next_line(iter));
      pango_layout_iter_free(iter);
      if (p.lastPart && !clipped) {
        y0 += pt(std::min(p.props.spaceAfter, frame.textHeight() / 2));
      }
    }
    if (clipped || flowCut[name[0] == 'f']) {
      note(std::string("the ") + name +
               " is taller than the half page it may take: its lines past "
               "that are not shown",
           true);
    }
    if (draw) counted = true;
    return std::min(y0 - top, room);
  }

  // A header or footer may take the half of the page on its side.
  double flowRoom(double fromEdge) const {
    return std::max(pt(frame.height) / 2 - fromEdge,
                    pt(kPrintableMinTwips) / 4);
  }

  bool showsHeader() const {
    return !header.empty() && !(page == 1 && info.headerOffFirstPage);
  }
  bool showsFooter() const {
    return !footer.empty() && !(page == 1 && info.footerOffFirstPage);
  }

  // ---- pages and columns --------------------------------------------------

  void openPage() {
    ++page;
    pageOpen = true;
    pageHasBody = false;
    bodyTop = pt(frame.marginTop);
    bodyBottom = pt(frame.height - frame.marginBottom);
    if (showsHeader()) {
      const double top = pt(frame.headerDistance);
      const double h =
          flowBlock(header, top, true, headerCounted, flowRoom(top), "header");
      // A header taller than its room pushes the body down.
      bodyTop = std::max(bodyTop, top + h);
    }
    if (showsFooter()) {
      const double room = flowRoom(pt(frame.footerDistance));
      const double h =
          flowBlock(footer, 0, false, footerCounted, room, "footer");
      const double top = pt(frame.height - frame.footerDistance) - h;
      flowBlock(footer, top, true, footerCounted, room, "footer");
      bodyBottom = std::min(bodyBottom, top);
    }
    // However tall the header and footer, some body stays.
    if (bodyBottom - bodyTop < pt(kPrintableMinTwips) / 2) {
      bodyBottom = bodyTop + pt(kPrintableMinTwips) / 2;
    }
    column = 0;
    y = sectionTop = lowest = bodyTop;
    columnHasContent = false;
  }

  void closePage() {
    if (!pageOpen) return;
    cairo_show_page(cr);
    pageOpen = false;
  }

  void ensurePage() {
    if (!pageOpen) openPage();
  }

  void nextColumn() {
    if (column + 1 < static_cast<int>(cols.count)) {
      ++column;
      y = sectionTop;
      columnHasContent = false;
      return;
    }
    closePage();
    openPage();
  }

  double columnLeft() const {
    return pt(frame.marginLeft + column * (columnWidth + cols.spacing));
  }

  void setColumns(const Columns& c) {
    cols = geometry.holdColumns(c, &adjusted);
    columnWidth = geometry.columnWidth(cols);
  }

  void bodyPart(const LaidParagraph& p) {
    if (p.anchorOnly) return;
    ensurePage();
    const bool emptyBreak = p.pieces.empty() && p.breakAfter;
    if (!emptyBreak) {
      if (!p.continued && columnHasContent) y += pt(p.props.spaceBefore);
      BuiltPart part;
      build(p, columnWidth, cols, page, part);
      // A first line that goes on to the next page takes its page number
      // fields with it.
      if (columnHasContent && hasPageNumber(p)) {
        PangoRectangle first;
        PangoLayoutLine* line = pango_layout_get_line_readonly(part.layout, 0);
        pango_layout_line_get_extents(line, nullptr, &first);
        if (y + fromPango(first.height) + lineGap(line) > bodyBottom + 0.01) {
          const int before = page;
          nextColumn();
          if (page != before) {
            BuiltPart again;
            build(p, columnWidth, cols, page, again, false);
            std::swap(part.layout, again.layout);
            std::swap(part.text, again.text);
            std::swap(part.placeholders, again.placeholders);
            std::swap(part.leaders, again.leaders);
            std::swap(part.colours, again.colours);
            std::swap(part.shapes, again.shapes);
          }
        }
      }
      PangoLayoutIter* iter = pango_layout_get_iter(part.layout);
      do {
        const LineBox box = lineBox(iter);
        if (y + box.height > bodyBottom + 0.01 && columnHasContent) {
          nextColumn();
        }
        drawLine(part, pango_layout_iter_get_line_readonly(iter),
                 columnLeft() + part.originPt + box.left, y + box.baseline,
                 y + box.gap, box.height - box.gap);
        y += box.height;
        lowest = std::max(lowest, y);
        columnHasContent = pageHasBody = true;
      } while (pango_layout_iter_next_line(iter));
      pango_layout_iter_free(iter);
      if (p.lastPart) {
        y += pt(std::min(p.props.spaceAfter, frame.textHeight() / 2));
      }
    }
    if (p.breakAfter && pageHasBody) {
      closePage();
      openPage();
    }
  }

  static bool hasPageNumber(const LaidParagraph& p) {
    for (const LaidPiece& piece : p.pieces) {
      if (piece.kind == InlineKind::pageNumber) return true;
    }
    return false;
  }

  void sectionChange(const Columns& c) {
    const Columns before = cols;
    setColumns(c);
    if (before == cols || !pageOpen) return;
    // The new columns start below everything on the page so far.
    const double start = pageHasBody ? lowest : bodyTop;
    if (start >= bodyBottom - 1) {
      closePage();
      openPage();
      return;
    }
    column = 0;
    y = sectionTop = start;
    columnHasContent = false;
  }
};

PageLayout::PageLayout() : s_(std::make_unique<State>()) {}
PageLayout::~PageLayout() = default;

bool PageLayout::begin(const DocumentInfo& info, std::FILE* out,
                       std::string& error) {
  State& s = *s_;
  s.turn.lock();
  if (!facesInstalled(error)) return false;
  s.info = info;
  s.geometry = PrintableGeometry(info, &s.adjusted);
  s.frame = frameFor(s.geometry);
  s.setColumns(info.columns);
  s.surface = cairo_pdf_surface_create_for_stream(
      writeToFile, out, pt(s.frame.width), pt(s.frame.height));
  if (cairo_surface_status(s.surface) != CAIRO_STATUS_SUCCESS) {
    error = "cannot make the PDF surface";
    return false;
  }
  s.cr = cairo_create(s.surface);
  // A font map of the document's own: one kept from earlier documents
  // carries their state into its measures, and a line may then break
  // elsewhere than it does alone (seen with -j 8 against -j 1).
  s.fontMap = pango_cairo_font_map_new();
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(s.fontMap), 72);
  s.context = pango_font_map_create_context(s.fontMap);
  // Unhinted metrics: positions scale with the page, as in print.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(s.context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(s.context, FALSE);
  pango_cairo_update_context(s.cr, s.context);
  pango_cairo_context_set_shape_renderer(s.context, drawShape, nullptr,
                                         nullptr);
  return true;
}

void PageLayout::setHeader(std::vector<LaidParagraph> paragraphs, bool cut) {
  s_->header = std::move(paragraphs);
  s_->flowCut[0] = cut;
}

void PageLayout::setFooter(std::vector<LaidParagraph> paragraphs, bool cut) {
  s_->footer = std::move(paragraphs);
  s_->flowCut[1] = cut;
}

void PageLayout::columns(const Columns& columns) { s_->sectionChange(columns); }

void PageLayout::paragraph(const LaidParagraph& paragraph) {
  s_->bodyPart(paragraph);
}

bool PageLayout::finish(std::string& error) {
  State& s = *s_;
  if (s.cr == nullptr) {
    error = "the pages were never begun";
    return false;
  }
  s.ensurePage();
  s.closePage();
  // What was held so the pages can be printed: the packages' words.
  for (const std::string& w : s.adjusted.warnings()) s.note(w, false);
  if (s.missingChars > 0) {
    std::string named;
    for (gunichar c : s.missingNamed) {
      char code[16];
      std::snprintf(code, sizeof code, "%sU+%04X", named.empty() ? "" : ", ",
                    static_cast<unsigned>(c));
      named += code;
    }
    s.note(std::to_string(s.missingChars) +
               " characters no installed face can draw (" + named + ")",
           true);
  }
  cairo_destroy(s.cr);
  s.cr = nullptr;
  cairo_surface_finish(s.surface);
  const cairo_status_t status = cairo_surface_status(s.surface);
  // Everything of Pango and Cairo goes before the next document's turn.
  cairo_surface_destroy(s.surface);
  s.surface = nullptr;
  s.releaseGaps();
  g_object_unref(s.context);
  s.context = nullptr;
  g_object_unref(s.fontMap);
  s.fontMap = nullptr;
  s.turn.unlock();
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("the pages could not be written: ") +
            cairo_status_to_string(status);
    return false;
  }
  return true;
}

const std::vector<PageNote>& PageLayout::notes() const { return s_->notes; }
int PageLayout::pages() const { return s_->page; }

}  // namespace msw::host
