// A small analog clock showing the time now: the Schedule page of the bookmark properties shows it
// beside the times of the last and next exploring. It ticks only while it is visible.
#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace twk {

class TAnalogClock : public QWidget {
  Q_OBJECT
public:
  explicit TAnalogClock(QWidget* Parent = nullptr);
  QSize sizeHint() const override { return {120, 120}; }

protected:
  void paintEvent(QPaintEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;
  void timerEvent(QTimerEvent* Event) override;

private:
  QBasicTimer FTick;
};

}  // namespace twk
