/*
 * Draws a left hand and its mirror image as a right hand in a fixed 300 by 170 unit space, scaled
 * to fit the widget and centred in it. Each of the ten fingers carries a radio button near its tip
 * and two mark labels, a dot for enrolled and an "A" for alarm, both lower down on the finger.
 * These are child widgets that PlaceChildren lays over the painted shapes. A finger's fill follows
 * whichever of its marks is visible, and the checked radio gets a highlighted outline.
 */
#include "kzv/ui/hands_picture.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kzv {
namespace {

// The picture in its own units: the left hand in x 0..140, the right hand
// its mirror image in x 160..300.
constexpr double kUnitsWide = 300;
constexpr double kUnitsHigh = 170;
constexpr double kFingerWidth = 22;
constexpr QRectF kLeftPalm(10, 92, 100, 70);
constexpr double kTipInset = 13;   // tip to the radio button's centre
constexpr double kMarkInset = 35;  // tip to the marks' centre

const QColor kSkin(246, 228, 206);
const QColor kOutline(110, 90, 75);
const QColor kEnrolledFill(168, 216, 160);
const QColor kAlarmFill(240, 150, 150);

// Indices 0-4 are the left hand from little finger to thumb and 5-9 the right hand from thumb to
// little finger, so 9 - index maps a right finger onto its left twin, e.g. 6 (right index finger)
// onto 3.
bool IsRight(int index) { return index >= 5; }

}  // namespace

HandsPicture::HandsPicture(QWidget* parent) : QWidget(parent) {
  setObjectName("c1201");
  for (int i = 0; i < kFingers; ++i) {
    radios_[i] = new QRadioButton(this);
    // Finger i's radio is named c(1203+i) and its marks c(1228+i) and c(1254+i); the enrolment
    // form is driven through these names.
    radios_[i]->setObjectName(QString("c%1").arg(1203 + i));
    radios_[i]->setToolTip(FingerName(i));
    radios_[i]->setAccessibleName(FingerName(i));
    // Both the radio being checked and the one being unchecked emit toggled, so the old and the
    // new outline are both repainted.
    connect(radios_[i], &QRadioButton::toggled, this, [this] { update(); });

    enrolled_[i] = new QLabel(QString::fromUtf8("●"), this);
    enrolled_[i]->setObjectName(QString("c%1").arg(1228 + i));
    enrolled_[i]->setStyleSheet("color: #1f6b1f;");
    enrolled_[i]->setToolTip(QString::fromUtf8("erfasst"));
    alarm_[i] = new QLabel("A", this);
    alarm_[i]->setObjectName(QString("c%1").arg(1254 + i));
    alarm_[i]->setStyleSheet("color: #a00000; font-weight: bold;");
    alarm_[i]->setToolTip("Alarmfinger");
    for (QLabel* mark : {enrolled_[i], alarm_[i]}) {
      mark->setAlignment(Qt::AlignCenter);
      // Both marks share one centre on the finger, so they overlap when both are shown.
      mark->hide();
      // A mark shown or hidden tints or clears its finger.
      mark->installEventFilter(this);
    }
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString HandsPicture::FingerName(int index) {
  static const char* const kNames[] = {"kleiner Finger", "Ringfinger", "Mittelfinger", "Zeigefinger", "Daumen"};
  // Index 7 gives 9 - 7 = 2, so the name is "rechter Mittelfinger".
  const int from_little = IsRight(index) ? 9 - index : index;
  return QString::fromUtf8(IsRight(index) ? "rechter " : "linker ") + QString::fromUtf8(kNames[from_little]);
}

QSize HandsPicture::sizeHint() const {
  // Big enough that a radio button sits inside a finger's width.
  const QSize radio = radios_[0]->sizeHint();
  // A radio hint 18 pixels wide gives (18 + 4) / 22 = 1.0, raised to the floor of 1.1, so the hint
  // is 330 by 187.
  const double scale = std::max(1.1, (radio.width() + 4) / kFingerWidth);
  return QSize(static_cast<int>(std::ceil(kUnitsWide * scale)), static_cast<int>(std::ceil(kUnitsHigh * scale)));
}

HandsPicture::Finger HandsPicture::FingerShape(int index) {
  // The left hand: little, ring, middle and index finger, then the thumb
  // leaning towards the middle of the picture.
  static const Finger kLeft[] = {
      {{22, 100}, 58, -4}, {{47, 100}, 82, -1}, {{72, 100}, 92, 0}, {{97, 100}, 80, 2}, {{104, 138}, 62, 30},
  };
  if (!IsRight(index)) return kLeft[index];
  Finger f = kLeft[9 - index];
  // Mirrored about the picture's centre: index 8 takes kLeft[1], whose root x of 47 becomes 253
  // and whose angle of -1 becomes 1.
  f.base.setX(kUnitsWide - f.base.x());
  f.angle = -f.angle;
  return f;
}

// The smaller ratio keeps the aspect; Map then splits the spare width or height evenly on both
// sides.
double HandsPicture::Scale() const { return std::min(width() / kUnitsWide, height() / kUnitsHigh); }

QPointF HandsPicture::Map(QPointF unit) const {
  const double s = Scale();
  const QPointF origin((width() - kUnitsWide * s) / 2, (height() - kUnitsHigh * s) / 2);
  return origin + unit * s;
}

namespace {

// The point `distance` units from the finger's root along its axis.
QPointF AlongFinger(QPointF base, double angle, double distance) {
  const double rad = angle * std::numbers::pi / 180;
  // The angle is in degrees clockwise from straight up; Qt's y grows downward, so the minus sign
  // makes an angle of 0 point up.
  return base + QPointF(std::sin(rad) * distance, -std::cos(rad) * distance);
}

}  // namespace

QPointF HandsPicture::TipCentre(int index) const {
  const Finger f = FingerShape(index);
  return Map(AlongFinger(f.base, f.angle, f.length - kTipInset));
}

QPointF HandsPicture::MarkCentre(int index) const {
  const Finger f = FingerShape(index);
  return Map(AlongFinger(f.base, f.angle, f.length - kMarkInset));
}

void HandsPicture::PlaceChildren() {
  auto centre_on = [](QWidget* w, QPointF at) {
    const QSize size = w->sizeHint();
    w->setGeometry(QRect(QPoint(static_cast<int>(std::lround(at.x() - size.width() / 2.0)),
                                static_cast<int>(std::lround(at.y() - size.height() / 2.0))),
                         size));
  };
  for (int i = 0; i < kFingers; ++i) {
    centre_on(radios_[i], TipCentre(i));
    centre_on(enrolled_[i], MarkCentre(i));
    centre_on(alarm_[i], MarkCentre(i));
  }
}

void HandsPicture::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  PlaceChildren();
}

void HandsPicture::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
    // sizeHint depends on the radio's size, so the layout must ask again after a font or style
    // change.
    updateGeometry();
    PlaceChildren();
  }
}

bool HandsPicture::eventFilter(QObject* watched, QEvent* e) {
  // The filter sits only on the marks; these events come when code outside shows or hides a mark,
  // and the repaint recolours its finger.
  if (e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent) update();
  return QWidget::eventFilter(watched, e);
}

void HandsPicture::PaintFinger(QPainter& p, int index) const {
  const Finger f = FingerShape(index);
  const double s = Scale();
  QColor fill = kSkin;
  if (enrolled_[index]->isVisibleTo(this)) fill = kEnrolledFill;
  // When both marks are visible, the alarm colour wins.
  if (alarm_[index]->isVisibleTo(this)) fill = kAlarmFill;
  const bool chosen = radios_[index]->isChecked();
  p.save();
  p.translate(Map(f.base));
  p.rotate(f.angle);
  p.scale(s, s);
  p.setBrush(fill);
  // The pen is in scaled units: a chosen width of 2.5 / s + 1 comes to 2.5 + s pixels, while the
  // plain outline is 1.2 * s pixels.
  p.setPen(QPen(chosen ? palette().color(QPalette::Highlight) : kOutline, chosen ? 2.5 / s + 1 : 1.2));
  // The root reaches into the palm, which is drawn over it.
  const double half = kFingerWidth / 2;
  p.drawRoundedRect(QRectF(-half, -f.length, kFingerWidth, f.length + 12), half, half);
  p.restore();
}

void HandsPicture::PaintHand(QPainter& p, bool right) const {
  QRectF palm = kLeftPalm;
  // The palm's right edge is at 110, so the mirrored palm spans 190 to 290.
  if (right) palm.moveLeft(kUnitsWide - kLeftPalm.right());
  const QRectF shown(Map(palm.topLeft()), Map(palm.bottomRight()));
  p.setBrush(kSkin);
  p.setPen(QPen(kOutline, 1.2));
  p.drawRoundedRect(shown, 14 * Scale(), 14 * Scale());
  p.setPen(palette().color(QPalette::WindowText));
  // The label starts a third of the way down the palm.
  p.drawText(shown.adjusted(0, shown.height() / 3, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
             right ? "Rechte Hand" : "Linke Hand");
}

void HandsPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Fingers are drawn first so the palms cover their roots.
  for (int i = 0; i < kFingers; ++i) PaintFinger(p, i);
  PaintHand(p, false);
  PaintHand(p, true);
}

}  // namespace kzv
