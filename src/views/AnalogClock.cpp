/*
 * Draws the current time as a round clock face with three hands. A one-second timer runs between
 * showEvent and hideEvent and asks for a repaint; paintEvent reads the time afresh, so a late or
 * lost tick causes no lasting error.
 */
#include "views/AnalogClock.h"

#include <QPainter>
#include <QPainterPath>
#include <QTime>
#include <QTimerEvent>

namespace twk {

TAnalogClock::TAnalogClock(QWidget* Parent) : QWidget(Parent) {
  setMinimumSize(80, 80);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(QStringLiteral("The time now"));
}

void TAnalogClock::showEvent(QShowEvent* Event) {
  FTick.start(1000, this);
  QWidget::showEvent(Event);
}

void TAnalogClock::hideEvent(QHideEvent* Event) {
  FTick.stop();
  QWidget::hideEvent(Event);
}

void TAnalogClock::timerEvent(QTimerEvent* Event) {
  // Timers other than FTick belong to the base class.
  if (Event->timerId() == FTick.timerId())
    update();
  else
    QWidget::timerEvent(Event);
}

void TAnalogClock::paintEvent(QPaintEvent*) {
  const QTime Now = QTime::currentTime();
  const int Side = qMin(width(), height());
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  P.translate(width() / 2.0, height() / 2.0);
  P.scale(Side / 200.0, Side / 200.0);  // drawn on a 200 x 200 face centred on 0, 0

  const QPalette& Pal = palette();
  P.setPen(QPen(Pal.color(QPalette::Mid), 4));
  P.setBrush(Pal.color(QPalette::Base));
  P.drawEllipse(QPointF(0, 0), 94, 94);
  P.setPen(QPen(Pal.color(QPalette::Text), 3));
  for (int I = 0; I < 12; ++I) {
    // Each mark is drawn at twelve o'clock and the painter turned by 30 degrees; after twelve
    // steps it is back upright for the hands. Every third mark is longer.
    P.drawLine(QPointF(0, -82), QPointF(0, I % 3 == 0 ? -70 : -76));
    P.rotate(30);
  }
  // A hand: a tapering shape from the centre, Length long, turned by Degrees.
  const auto Hand = [&P](double Degrees, double Length, double Width, const QColor& Color) {
    P.save();
    P.rotate(Degrees);
    QPainterPath Path;
    Path.moveTo(-Width, 8);
    Path.lineTo(Width, 8);
    Path.lineTo(Width / 3, -Length);
    Path.lineTo(-Width / 3, -Length);
    Path.closeSubpath();
    P.setPen(Qt::NoPen);
    P.setBrush(Color);
    P.drawPath(Path);
    P.restore();
  };
  const QColor Text = Pal.color(QPalette::Text);
  // The hour hand moves on with the minutes: at 15:30 it stands at 30 * (3 + 0.5) = 105 degrees.
  Hand(30.0 * (Now.hour() % 12 + Now.minute() / 60.0), 50, 6, Text);
  Hand(6.0 * (Now.minute() + Now.second() / 60.0), 74, 4, Text);
  Hand(6.0 * Now.second(), 80, 1.5, Pal.color(QPalette::Highlight));
  P.setBrush(Pal.color(QPalette::Highlight));
  P.drawEllipse(QPointF(0, 0), 5, 5);
}

}  // namespace twk
