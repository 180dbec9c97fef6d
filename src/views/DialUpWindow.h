// The "Tarnwick Auto-Dialer" window: shows the dial-up connection of a TDialer while it is
// dialled or hung up (or on request), with a button to dial or hang up and the two options
// "Auto-Connect" and "Auto-Disconnect".
//
// The dialer drives it through its hooks: OnShow shows it (minimised when the settings say not
// to show it), OnHide hides it, OnChange brings the texts up to date. While shown, a timer reads
// the connection state once a second. The window only ever hangs up what the dialer dialled:
// a connection another program opened shows, but its button stays disabled.
//
// Its position is kept under <settings base key>\Forms\DialUp.
#pragma once

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace twk {

class TDialer;

class TDialUp : public QWidget {
  Q_OBJECT
public:
  // A top-level window with its own taskbar entry. Takes the dialer's OnShow, OnHide and
  // OnChange hooks until it goes.
  explicit TDialUp(TDialer& Dialer, QWidget* Parent = nullptr);
  ~TDialUp() override;

  QLabel* StateLabel() const { return FState; }
  QLabel* StatusLabel() const { return FStatus; }
  QPushButton* DialButton() const { return FButton; }
  // The button: hangs up what the dialer dialled, otherwise dials.
  void ToggleDial();
  // Buttons, status and picture from the dialer's state.
  void UpdateControls();

protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

private:
  void OnTimer();

  TDialer& FDialer;
  QLabel* FPicture = nullptr;
  QLabel* FState = nullptr;
  QLabel* FStatus = nullptr;
  QProgressBar* FBusyBar = nullptr;
  QPushButton* FButton = nullptr;
  QCheckBox* FAutoConnect = nullptr;
  QCheckBox* FAutoDisconnect = nullptr;
  QTimer FTimer;
  bool FToggling = false;  // the button's dial or hang-up runs
};

}  // namespace twk
