// The picture of two hands on the cashier form: ten fingers drawn from the
// back of the hands, left hand on the left, thumbs towards the middle, so the
// finger index of the form runs from the left little finger (0) to the right
// little finger (9). Each finger carries its radio button at the tip and,
// below it, the marks for an enrolled finger and for the alarm finger; a
// marked finger is also tinted, so the state reads at a glance.
#pragma once

#include <QLabel>
#include <QPointF>
#include <QRadioButton>
#include <QRectF>
#include <QWidget>
#include <array>

class QPainter;

namespace kzv {

class HandsPicture : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFingers = 10;

  explicit HandsPicture(QWidget* parent = nullptr);

  QRadioButton* radio(int index) const { return radios_[index]; }
  QLabel* enrolled_marker(int index) const { return enrolled_[index]; }
  QLabel* alarm_marker(int index) const { return alarm_[index]; }
  // The German name of a finger ("linker Daumen"), for tool tips.
  static QString FingerName(int index);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // Where finger `index` is drawn in widget coordinates: the centre of its
  // tip (the radio button) and of its marks.
  QPointF TipCentre(int index) const;
  QPointF MarkCentre(int index) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  struct Finger {
    QPointF base;   // centre of the finger's root in the hand's own units
    double length;  // root to tip
    double angle;   // degrees from upright, positive leans right
  };
  static Finger FingerShape(int index);
  // Hand units to widget pixels.
  QPointF Map(QPointF unit) const;
  double Scale() const;
  void PlaceChildren();
  void PaintHand(QPainter& p, bool right) const;
  void PaintFinger(QPainter& p, int index) const;

  std::array<QRadioButton*, kFingers> radios_{};
  std::array<QLabel*, kFingers> enrolled_{};
  std::array<QLabel*, kFingers> alarm_{};
};

}  // namespace kzv
