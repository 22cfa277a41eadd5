#include "kzv/ui/program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kzv {
namespace {

QPixmap Draw(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(31, 78, 121));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  // The ridges: open loops around a core, wider towards the outside.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(240, 244, 248), 3.2, Qt::SolidLine, Qt::RoundCap));
  for (int ring = 0; ring < 5; ++ring) {
    const double rx = 4 + ring * 5.0;
    const double ry = 6 + ring * 5.5;
    const QRectF box(32 - rx, 36 - ry, 2 * rx, 2 * ry);
    // Each loop leaves a gap at the bottom, turning a little with the ring.
    p.drawArc(box, (-60 + ring * 8) * 16, (300 - ring * 12) * 16);
  }
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(Draw(size));
  return icon;
}

}  // namespace kzv
