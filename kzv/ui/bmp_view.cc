/*
 * Converts a CDib into a QImage and shows it in a widget sized to the picture. CBmpView takes its
 * image from the host's bitmap once at construction, titles the document with the bitmap's path,
 * and tells the host when it is destroyed.
 */
#include "kzv/ui/bmp_view.h"

#include <QPainter>
#include <vector>

#include "kzv/ui/dib.h"
#include "kzv/ui/frame_host.h"
#include "kzv/ui/kzv_doc.h"

QImage DibToImage(const CDib& dib) {
  std::vector<uint32_t> pixels;
  // A failed conversion gives a null image, which PaintDib turns into false.
  if (!dib.ToArgb(&pixels)) return {};
  const CDib::Size size = dib.GetDimensions();
  QImage image(size.cx, size.cy, QImage::Format_RGB32);
  if (image.isNull()) return {};
  for (int y = 0; y < size.cy; ++y) {
    auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
    // Pixels are packed row after row, so row y starts at y * cx; at width 640, row 2 starts at
    // 1280.
    std::copy_n(pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(size.cx), size.cx, line);
  }
  return image;
}

bool PaintDib(QPainter& painter, const CDib& dib, const QRect& dest) {
  if (!dib.IsAttached()) return false;
  const QImage image = DibToImage(dib);
  if (image.isNull()) return false;
  painter.drawImage(dest, image);
  return true;
}

CBmpView::CBmpView(CFrameHost& app, CKZVDoc& doc, QWidget* parent)
    : QWidget(parent), app_(app), image_(DibToImage(app.bitmap())) {
  setObjectName(QStringLiteral("CBmpView"));
  // The picture whole at its own size; a window wider than a small picture
  // (for its title bar) leaves the rest empty.
  setFixedSize(image_.size());
  doc.SetTitle(QString::fromStdString(app.bitmap_path()));
}

CBmpView::~CBmpView() { app_.OnBitmapViewClosed(); }

void CBmpView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Fills with the window colour, so any area outside the picture stays blank.
  painter.fillRect(rect(), palette().window());
  painter.drawImage(QPoint(0, 0), image_);
}
