// The bitmap window: one fingerprint report picture at its own size. The
// window keeps its own copy of the picture, so the program's bitmap can be
// loaded anew for the next window while this one stays open.
#pragma once

#include <QImage>
#include <QWidget>

class CKZVFrameApp;
class CKZVDoc;
class CDib;

// The picture of a bitmap as the screen draws it.
QImage DibToImage(const CDib& dib);

class CBmpView : public QWidget {
  Q_OBJECT
 public:
  CBmpView(CKZVFrameApp& app, CKZVDoc& doc, QWidget* parent = nullptr);
  ~CBmpView() override;

  const QImage& image() const { return image_; }
  QSize sizeHint() const override { return image_.size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CKZVFrameApp& app_;
  QImage image_;
};
