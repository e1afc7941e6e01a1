/*
 * Turns a symbol name and a colour into a QIcon. symbol_icon first maps the name to a theme name
 * through the product's table and asks the desktop theme for it; failing either step, it renders a
 * bundled SVG drawing. A name without a drawing then gives a null icon. Nothing is cached here, so
 * a drawn icon is rendered again on each call.
 */
#include "app/symbols.h"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>
#include <cstring>

#include "product/desktop_integration.h"

namespace vqx::app {
namespace {

// The svg text holds inner elements only; drawn_icon adds the root element around them.
struct Drawing {
  const char* name;
  const char* svg;  // "C" stands for the colour
};

// 24 by 24 drawings of each symbol.
constexpr Drawing kDrawings[] = {
    {"externaldrive.badge.checkmark",
     R"(<rect x="2" y="6" width="16" height="11" rx="2" fill="C"/><circle cx="6" cy="14" r="1.2" fill="white"/>)"
     R"(<circle cx="18" cy="17" r="5" fill="C" stroke="white" stroke-width="1.5"/>)"
     R"(<path d="M15.6 17.2l1.7 1.7 3-3.2" stroke="white" stroke-width="1.6" fill="none"/>)"},
    {"arrow.down.circle.fill",
     R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M12 6v10M7.5 11.5L12 16l4.5-4.5" stroke="white" )"
     R"(stroke-width="2.2" fill="none" stroke-linecap="round" stroke-linejoin="round"/>)"},
    {"checkmark.circle.fill",
     R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M7 12.5l3.3 3.3L17 9" stroke="white" )"
     R"(stroke-width="2.2" fill="none" stroke-linecap="round" stroke-linejoin="round"/>)"},
    {"exclamationmark.triangle.fill",
     R"(<path d="M12 2.5L22.5 21h-21z" fill="C" stroke="C" stroke-width="1.5" stroke-linejoin="round"/>)"
     R"(<path d="M12 9v6" stroke="white" stroke-width="2.2" stroke-linecap="round"/>)"
     R"(<circle cx="12" cy="18.2" r="1.3" fill="white"/>)"},
    {"clock.fill",
     R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M12 6.5V12l3.8 2.2" stroke="white" )"
     R"(stroke-width="2" fill="none" stroke-linecap="round"/>)"},
    {"folder.fill", R"(<path d="M2 6.5A1.5 1.5 0 0 1 3.5 5H9l2 2h9.5A1.5 1.5 0 0 1 22 8.5v10a1.5 1.5 0 0 1-1.5 )"
                    R"(1.5h-17A1.5 1.5 0 0 1 2 18.5z" fill="C"/>)"},
    {"minus.circle", R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="1.8"/>)"
                     R"(<path d="M7.5 12h9" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
    {"xmark", R"(<path d="M6 6l12 12M18 6L6 18" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
};

// An empty result tells symbol_icon that the product maps no theme icon to this name.
QString theme_name(const char* name) {
  for (const auto& symbol : kDesktopIntegration.symbols) {
    if (symbol.name == name) return QString::fromUtf8(symbol.theme_name.data(), symbol.theme_name.size());
  }
  return QString();
}

QIcon drawn_icon(const char* name, const QColor& colour) {
  for (const auto& drawing : kDrawings) {
    if (std::strcmp(drawing.name, name) != 0) continue;
    QByteArray body(drawing.svg);
    // The quotes are part of the match, so only whole attribute values change: for pure red,
    // fill="C" becomes fill="#ff0000". HexRgb leaves out alpha, so a translucent colour is drawn
    // opaque.
    body.replace("\"C\"", ("\"" + colour.name(QColor::HexRgb) + "\"").toUtf8());
    const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)" + body + "</svg>";
    QSvgRenderer renderer(svg);
    QIcon icon;
    // Each size is rendered from the vector drawing instead of scaled from one bitmap. At 48
    // pixels the 24-unit view box doubles, so a stroke of 2.2 units is 4.4 pixels wide.
    for (const int size : {16, 24, 32, 48, 64, 128}) {
      QPixmap pixmap(size, size);
      // A new pixmap has undefined contents until it is filled.
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter);
      painter.end();
      icon.addPixmap(pixmap);
    }
    return icon;
  }
  return QIcon();
}

}  // namespace

QIcon symbol_icon(const char* name, const QColor& colour) {
  const QString themed = theme_name(name);
  // A themed icon keeps the theme's own colours; `colour` affects only the drawn one.
  if (!themed.isEmpty() && QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
  return drawn_icon(name, colour);
}

}  // namespace vqx::app
