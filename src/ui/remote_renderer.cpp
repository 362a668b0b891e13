#include "ui/remote_renderer.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>

QColor to_qcolor(TColor colour) {
  const Rgb rgb = to_rgb(colour);
  return QColor(rgb.r, rgb.g, rgb.b);
}

QFont remote_key_font() {
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

namespace {

// Keeps Qt's geometry arithmetic in range for coordinates far beyond any picture.
int clamp_coord(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -(1 << 24), 1 << 24)); }

// The rectangle whose outline covers left..right-1 and top..bottom-1 (right and bottom exclusive),
// or an empty one where nothing would be drawn.
QRect outline_rect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  if (right <= left || bottom <= top) return {};
  return QRect(QPoint(clamp_coord(left), clamp_coord(top)), QPoint(clamp_coord(right - 1), clamp_coord(bottom - 1)));
}

}  // namespace

void paint_remote(QImage& image, const RemoteKeys& keys) {
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 0));  // cosmetic, one pixel
  painter.setFont(remote_key_font());
  const QFontMetrics metrics = painter.fontMetrics();

  painter.setBrush(to_qcolor(clMoneyGreen));
  painter.drawRect(QRect(0, 0, image.width(), image.height()).adjusted(0, 0, -1, -1));

  for (int32_t i = 0; i < keys.item_count; ++i) {
    const ButtonItem& key = keys.buttons[static_cast<size_t>(i)];
    const int64_t left = key.x;
    const int64_t top = key.y;
    const QRect box = outline_rect(left, top, left + key.width, top + key.height);

    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(to_qcolor(key_fill_colour(key)));
    if (box.width() == 1 || box.height() == 1) {
      // A box one pixel wide or high is all outline, whatever the shape; QPainter would draw a
      // one-pixel box as nothing.
      painter.fillRect(box, Qt::black);
    } else if (box.isValid()) {
      // QPainter's box of (x, y, w, h) reaches x + w with a one-pixel pen: hence the inclusive rect.
      if (key.is_ellipse == 0) {
        painter.drawRect(box.x(), box.y(), box.width() - 1, box.height() - 1);
      } else {
        painter.drawEllipse(box.x(), box.y(), box.width() - 1, box.height() - 1);
      }
    }

    // At one pixel column a character at the least, a name with more characters than the picture is
    // wide can never be seen whole: such a name (a damaged layout) is laid out only that far and
    // centred as cut. Any shorter name is laid out and centred whole, however far it overflows its key.
    const std::string_view shown = drawable_name(key.name, static_cast<size_t>(std::max(image.width(), 0)));
    const QString name = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    const int32_t text_x = centred_origin(key.x, key.width, metrics.horizontalAdvance(name));
    const int32_t text_y = centred_origin(key.y, key.height, metrics.height());
    painter.setPen(to_qcolor(key_name_colour(key)));
    painter.drawText(QPoint(clamp_coord(text_x), clamp_coord(int64_t{text_y} + metrics.ascent())), name);
  }
}
