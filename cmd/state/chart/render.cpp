#include "cmd/state/chart/render.h"

#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace state::cmd::state::chart {

using common::errors::Errorf;

namespace {

constexpr const char* kFontFamily = "DejaVu Sans";
constexpr double kTickFontSize = 11;
constexpr double kNameFontSize = 12;
constexpr double kLegendFontSize = 11;
constexpr double kTickLength = 5;
constexpr double kGap = 4;
// Free space kept at the canvas' edges beyond the padding.
constexpr double kEdge = 10;
constexpr double kPi = 3.14159265358979323846;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

void SetColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// The value's place between lo and hi, from 0 to 1; halves keep a span
// near the largest double from overflowing.
double Fraction(double v, double lo, double hi) {
  return (v * 0.5 - lo * 0.5) / (hi * 0.5 - lo * 0.5);
}

// A pixel-aligned coordinate for a line of the given width, so that thin
// grid and axis lines are sharp.
double Crisp(double v, double width) {
  const long w = std::lround(width);
  return w % 2 == 1 ? std::floor(v) + 0.5 : std::round(v);
}

struct Box {
  double w = 0, h = 0;
};

// How far a text's turned ink box reaches from its anchor, each side
// counted positive away from it.
struct Reach {
  double left = 0, right = 0, up = 0, down = 0;
  void Widen(const Reach& o) {
    left = std::max(left, o.left);
    right = std::max(right, o.right);
    up = std::max(up, o.up);
    down = std::max(down, o.down);
  }
};

// The reach of a w x h box with its point (hx, hy) (0 left/top .. 1
// right/bottom) at the anchor, turned counter-clockwise by degrees: the turn
// that Painter::Text makes.
Reach TurnedReach(Box b, double hx, double hy, double degrees) {
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  Reach r;
  for (double x : {-hx * b.w, (1 - hx) * b.w}) {
    for (double y : {-hy * b.h, (1 - hy) * b.h}) {
      const double tx = x * c + y * s, ty = -x * s + y * c;
      r.Widen({-tx, tx, -ty, ty});
    }
  }
  return r;
}

class Painter {
 public:
  explicit Painter(cairo_t* cr) : cr_(cr) {
    cairo_select_font_face(cr_, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }

  Box Measure(const std::string& text, double size) {
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, text.c_str(), &e);
    return {e.width, e.height};
  }

  double LineHeight(double size) {
    cairo_set_font_size(cr_, size);
    cairo_font_extents_t f;
    cairo_font_extents(cr_, &f);
    return f.ascent + f.descent;
  }

  // Draws text turned counter-clockwise by degrees, with the point (hx, hy)
  // of its unturned ink box (0 left/top .. 1 right/bottom) at (x, y).
  void Text(const std::string& text, double size, const Color& color, double x, double y,
            double degrees, double hx, double hy) {
    cairo_save(cr_);
    cairo_set_font_size(cr_, size);
    cairo_translate(cr_, x, y);
    cairo_rotate(cr_, -degrees * kPi / 180);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, text.c_str(), &e);
    cairo_move_to(cr_, -e.x_bearing - hx * e.width, -e.y_bearing - hy * e.height);
    SetColor(cr_, color);
    cairo_show_text(cr_, text.c_str());
    cairo_restore(cr_);
  }

  void Line(double x0, double y0, double x1, double y1, const Color& color, double width) {
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_set_line_width(cr_, width);
    SetColor(cr_, color);
    cairo_stroke(cr_);
  }

  cairo_t* cr() { return cr_; }

 private:
  cairo_t* cr_;
};

// Where a label sits against its tick: the point of its unturned box at
// the anchor. X labels hang below their tick; left labels end at theirs,
// right labels start at theirs.
enum class Side { kBottom, kLeft, kRight };
constexpr double AnchorX(Side s) { return s == Side::kBottom ? 0.5 : s == Side::kLeft ? 1 : 0; }
constexpr double AnchorY(Side s) { return s == Side::kBottom ? 0 : 0.5; }

// An axis with its scale, its labels and how far they reach from their
// ticks' anchors.
struct AxisPlan {
  const Axis* axis = nullptr;
  Side side = Side::kBottom;
  AxisScale scale;
  std::vector<std::string> labels;
  Reach reach;
  double nameHeight = 0;
};

AxisPlan PlanAxis(Painter& p, const Axis& axis, Side side, AxisScale scale) {
  AxisPlan plan{&axis, side, std::move(scale), {}, {}, 0};
  if (axis.shown) {
    for (double t : plan.scale.ticks) {
      plan.labels.push_back(axis.Label(t));
      plan.reach.Widen(TurnedReach(p.Measure(plan.labels.back(), kTickFontSize), AnchorX(side),
                                   AnchorY(side), axis.labelRotation));
    }
  }
  if (axis.nameShown && !axis.name.empty()) plan.nameHeight = p.LineHeight(kNameFontSize);
  return plan;
}

// The room beside the plot that a vertical axis needs.
double SideRoom(const AxisPlan& plan) {
  double room = 0;
  if (plan.axis->shown) {
    room += kTickLength + kGap + (plan.side == Side::kLeft ? plan.reach.left : plan.reach.right);
  }
  if (plan.nameHeight > 0) room += kGap + plan.nameHeight;
  return room;
}

struct Plot {
  double x0, y0, x1, y1;
  double X(const AxisScale& s, double v) const { return x0 + Fraction(v, s.lo, s.hi) * (x1 - x0); }
  double Y(const AxisScale& s, double v) const { return y1 - Fraction(v, s.lo, s.hi) * (y1 - y0); }
};

void DrawGrid(Painter& p, const Plot& plot, const AxisPlan& plan, bool vertical) {
  const Axis& a = *plan.axis;
  if (!a.gridShown) return;
  for (double t : plan.scale.ticks) {
    if (vertical) {
      const double x = Crisp(plot.X(plan.scale, t), a.gridWidth);
      p.Line(x, plot.y0, x, plot.y1, a.gridColor, a.gridWidth);
    } else {
      const double y = Crisp(plot.Y(plan.scale, t), a.gridWidth);
      p.Line(plot.x0, y, plot.x1, y, a.gridColor, a.gridWidth);
    }
  }
}

// Calls f(begin, end) for each run of points whose coordinates are finite.
template <class F>
void ForEachRun(const Series& s, F f) {
  const size_t n = std::min(s.x.size(), s.y.size());
  size_t i = 0;
  while (i < n) {
    while (i < n && !(std::isfinite(s.x[i]) && std::isfinite(s.y[i]))) ++i;
    size_t j = i;
    while (j < n && std::isfinite(s.x[j]) && std::isfinite(s.y[j])) ++j;
    if (j > i) f(i, j);
    i = j;
  }
}

void DrawSeries(Painter& p, const Plot& plot, const AxisScale& xs, const AxisScale& ys,
                const Series& s) {
  cairo_t* cr = p.cr();
  if (s.fill) {
    const double base = plot.Y(ys, std::clamp(0.0, ys.lo, ys.hi));
    ForEachRun(s, [&](size_t b, size_t e) {
      cairo_move_to(cr, plot.X(xs, s.x[b]), base);
      for (size_t i = b; i < e; ++i) cairo_line_to(cr, plot.X(xs, s.x[i]), plot.Y(ys, s.y[i]));
      cairo_line_to(cr, plot.X(xs, s.x[e - 1]), base);
      cairo_close_path(cr);
    });
    SetColor(cr, *s.fill);
    cairo_fill(cr);
  }
  const double width = s.strokeWidth > 0 ? s.strokeWidth : kDefaultStrokeWidth;
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  SetColor(cr, s.stroke);
  ForEachRun(s, [&](size_t b, size_t e) {
    if (e - b == 1) {
      cairo_new_sub_path(cr);
      cairo_arc(cr, plot.X(xs, s.x[b]), plot.Y(ys, s.y[b]), width, 0, 2 * kPi);
      cairo_fill(cr);
      return;
    }
    cairo_move_to(cr, plot.X(xs, s.x[b]), plot.Y(ys, s.y[b]));
    for (size_t i = b + 1; i < e; ++i) cairo_line_to(cr, plot.X(xs, s.x[i]), plot.Y(ys, s.y[i]));
    cairo_stroke(cr);
  });
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

void DrawXAxis(Painter& p, const Plot& plot, const AxisPlan& plan, double nameY) {
  const Axis& a = *plan.axis;
  if (a.shown) {
    const double y = Crisp(plot.y1, a.lineWidth);
    p.Line(plot.x0, y, plot.x1, y, a.color, a.lineWidth);
    for (size_t i = 0; i < plan.scale.ticks.size(); ++i) {
      const double x = Crisp(plot.X(plan.scale, plan.scale.ticks[i]), a.lineWidth);
      p.Line(x, y, x, y + kTickLength, a.color, a.lineWidth);
      p.Text(plan.labels[i], kTickFontSize, a.color, x, y + kTickLength + kGap, a.labelRotation,
             AnchorX(plan.side), AnchorY(plan.side));
    }
  }
  if (plan.nameHeight > 0) {
    p.Text(a.name, kNameFontSize, a.color, (plot.x0 + plot.x1) / 2, nameY, 0, 0.5, 1);
  }
}

// A vertical axis at x; side is -1 for the left axis and 1 for the right.
void DrawYAxis(Painter& p, const Plot& plot, const AxisPlan& plan, double x, int side,
               double nameX) {
  const Axis& a = *plan.axis;
  if (a.shown) {
    x = Crisp(x, a.lineWidth);
    p.Line(x, plot.y0, x, plot.y1, a.color, a.lineWidth);
    for (size_t i = 0; i < plan.scale.ticks.size(); ++i) {
      const double y = Crisp(plot.Y(plan.scale, plan.scale.ticks[i]), a.lineWidth);
      p.Line(x, y, x + side * kTickLength, y, a.color, a.lineWidth);
      p.Text(plan.labels[i], kTickFontSize, a.color, x + side * (kTickLength + kGap), y,
             a.labelRotation, AnchorX(plan.side), AnchorY(plan.side));
    }
  }
  if (plan.nameHeight > 0) {
    // The name reads upwards on the left and downwards on the right, its
    // top towards the canvas' edge.
    p.Text(a.name, kNameFontSize, a.color, nameX, (plot.y0 + plot.y1) / 2, side < 0 ? 90 : -90, 0.5,
           0);
  }
}

void DrawLegend(Painter& p, const Plot& plot, const Chart& chart) {
  constexpr double kSwatch = 16, kSwatchHeight = 4, kInset = 8, kPad = 5;
  std::vector<const Series*> shown;
  double textWidth = 0;
  for (const Series& s : chart.series) {
    if (!s.shown) continue;
    shown.push_back(&s);
    textWidth = std::max(textWidth, p.Measure(s.name, kLegendFontSize).w);
  }
  if (shown.empty()) return;
  const double row = p.LineHeight(kLegendFontSize) + 2;
  const double x = std::round(plot.x0 + kInset), y = std::round(plot.y0 + kInset);
  const double w = std::round(kPad + kSwatch + kGap + textWidth + kPad);
  const double h = std::round(kPad + row * static_cast<double>(shown.size()) + kPad);
  cairo_t* cr = p.cr();
  cairo_rectangle(cr, x + 0.5, y + 0.5, w, h);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  SetColor(cr, kGrey);
  cairo_stroke(cr);
  for (size_t i = 0; i < shown.size(); ++i) {
    const double mid = std::round(y + kPad + row * (static_cast<double>(i) + 0.5));
    cairo_rectangle(cr, x + kPad, mid - kSwatchHeight / 2, kSwatch, kSwatchHeight);
    SetColor(cr, shown[i]->stroke);
    cairo_fill(cr);
    p.Text(shown[i]->name, kLegendFontSize, kAxisDefault, x + kPad + kSwatch + kGap, mid, 0, 0,
           0.5);
  }
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Cairo and fontconfig keep their font caches for the life of the process;
// they are let go at exit, when no cairo object is left, so that a leak
// checker sees a clean end.
void ReleaseFontCachesAtExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] {
      cairo_debug_reset_static_data();
      FcFini();
    });
  });
}

Error CairoError(const char* step, cairo_status_t status) {
  return Errorf("chart: {}: {}", step, cairo_status_to_string(status));
}

}  // namespace

std::pair<std::vector<uint8_t>, Error> RenderPNG(const Chart& chart) {
  ReleaseFontCachesAtExit();
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, chart.width, chart.height));
  if (cairo_status_t st = cairo_surface_status(surface.get()); st != CAIRO_STATUS_SUCCESS) {
    return {{}, CairoError("create the image", st)};
  }
  std::unique_ptr<cairo_t, ContextFree> context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  if (cairo_status_t st = cairo_status(cr); st != CAIRO_STATUS_SUCCESS) {
    return {{}, CairoError("create the drawing context", st)};
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  Painter p(cr);
  const AxisPlan xPlan = PlanAxis(p, chart.xAxis, Side::kBottom, XScale(chart));
  const AxisPlan yPlan = PlanAxis(p, chart.yAxis, Side::kLeft, YScale(chart, YAxisId::kPrimary));
  std::optional<AxisPlan> y2Plan;
  if (chart.yAxis2) {
    y2Plan = PlanAxis(p, *chart.yAxis2, Side::kRight, YScale(chart, YAxisId::kSecondary));
  }

  // Turned Y labels reach above the plot's top and below its bottom, where
  // the highest and lowest ticks lie.
  Reach yReach = yPlan.reach;
  if (y2Plan) yReach.Widen(y2Plan->reach);
  const Padding& pad = chart.padding;
  double xRoom = 0;
  if (chart.xAxis.shown) xRoom += kTickLength + kGap + xPlan.reach.down;
  if (xPlan.nameHeight > 0) xRoom += kGap + xPlan.nameHeight;
  const double bottom = pad.bottom + kEdge + std::max(xRoom, yReach.down);
  const double top = std::max(pad.top, kEdge + yReach.up);
  // The last X label may be centred on the plot's right edge.
  const double right = y2Plan ? SideRoom(*y2Plan) : xPlan.reach.right;
  Plot plot{pad.left + kEdge + SideRoom(yPlan), top, chart.width - pad.right - kEdge - right,
            chart.height - bottom};
  if (!(plot.x1 - plot.x0 >= 10 && plot.y1 - plot.y0 >= 10)) {
    return {{},
            Errorf("chart: a {}x{} image leaves no room for the plot beside its labels",
                   chart.width, chart.height)};
  }

  DrawGrid(p, plot, xPlan, true);
  DrawGrid(p, plot, yPlan, false);
  if (y2Plan) DrawGrid(p, plot, *y2Plan, false);

  cairo_save(cr);
  cairo_rectangle(cr, plot.x0, plot.y0, plot.x1 - plot.x0, plot.y1 - plot.y0);
  cairo_clip(cr);
  for (const Series& s : chart.series) {
    if (!s.shown) continue;
    const AxisPlan& ys = s.yAxis == YAxisId::kSecondary && y2Plan ? *y2Plan : yPlan;
    DrawSeries(p, plot, xPlan.scale, ys.scale, s);
  }
  cairo_restore(cr);

  DrawXAxis(p, plot, xPlan, chart.height - pad.bottom - kEdge);
  DrawYAxis(p, plot, yPlan, plot.x0, -1, pad.left + kEdge);
  if (y2Plan) DrawYAxis(p, plot, *y2Plan, plot.x1, 1, chart.width - pad.right - kEdge);
  if (chart.legend) DrawLegend(p, plot, chart);

  if (cairo_status_t st = cairo_status(cr); st != CAIRO_STATUS_SUCCESS) {
    return {{}, CairoError("draw", st)};
  }
  cairo_surface_flush(surface.get());
  std::vector<uint8_t> png;
  if (cairo_status_t st = cairo_surface_write_to_png_stream(surface.get(), AppendBytes, &png);
      st != CAIRO_STATUS_SUCCESS) {
    return {{}, CairoError("encode the PNG", st)};
  }
  return {std::move(png), Error()};
}

Error WriteImage(const std::string& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Errorf("create {}: {}", path, std::strerror(errno));
  Error err;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = Errorf("write {}: {}", path, std::strerror(n < 0 ? errno : EIO));
      break;
    }
    done += static_cast<size_t>(n);
  }
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (err && regular && ::ftruncate(fd, 0) != 0) {
    err = Errorf("{}; emptying the file failed too: {}", err, std::strerror(errno));
  }
  if (::close(fd) != 0 && !err) err = Errorf("close {}: {}", path, std::strerror(errno));
  if (err && regular) {
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISREG(link.st_mode) && link.st_ino == st.st_ino &&
        link.st_dev == st.st_dev) {
      ::unlink(path.c_str());
    }
  }
  return err;
}

}  // namespace state::cmd::state::chart
