/*
 * Shows the state of a dialer and lets the user dial, hang up and set two options. The dialer's
 * OnChange hook, a one-second timer and the button all lead to UpdateControls, which derives
 * picture, busy bar, status and button from the dialer's current state. A click goes through
 * ToggleDial to the dialer, and FToggling keeps a second one out meanwhile. The window holds a
 * reference to the dialer and the hooks point back at the window, so the dialer must outlive it
 * and the destructor empties the hooks.
 */
#include "views/DialUpWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <exception>

#include "comm/Dialer.h"
#include "platform/DebugLog.h"
#include "platform/StrUtils.h"
#include "settings/AppSettings.h"
#include "views/ItemImages.h"
#include "views/WindowPlacement.h"

namespace twk {

namespace {

constexpr const char* kPlacementName = "DialUp";

// The states whose connection the dialer dialled and may hang up.
bool Ours(TDialState State) { return State == ds_Connected || State == ds_Connecting; }

}  // namespace

TDialUp::TDialUp(TDialer& Dialer, QWidget* Parent) : QWidget(Parent, Qt::Window), FDialer(Dialer) {
  setObjectName(QStringLiteral("DialUp"));
  setWindowTitle(QStringLiteral("Tarnwick Auto-Dialer"));
  setWindowIcon(ProgramIcon());

  FPicture = new QLabel;
  FPicture->setObjectName(QStringLiteral("imgConnection"));
  FPicture->setFixedSize(36, 36);
  FPicture->setAlignment(Qt::AlignCenter);
  FState = new QLabel;
  FState->setObjectName(QStringLiteral("lbState"));
  // Plain text, here and for the status, so that a connection name or an error text with angle
  // brackets shows as written and is not taken for markup.
  FState->setTextFormat(Qt::PlainText);
  QFont Bold = FState->font();
  Bold.setBold(true);
  FState->setFont(Bold);
  FState->setWordWrap(true);
  FStatus = new QLabel;
  FStatus->setObjectName(QStringLiteral("lbStatus"));
  FStatus->setTextFormat(Qt::PlainText);
  FStatus->setWordWrap(true);
  // Runs while a connection is being made or taken down.
  FBusyBar = new QProgressBar;
  FBusyBar->setObjectName(QStringLiteral("pbBusy"));
  // A range from 0 to 0 makes the bar run without a percentage, since the length of a dial is not
  // known.
  FBusyBar->setRange(0, 0);
  FBusyBar->setTextVisible(false);
  FBusyBar->setMaximumHeight(8);
  FBusyBar->setVisible(false);
  auto* Texts = new QVBoxLayout;
  Texts->setSpacing(4);
  Texts->addWidget(FState);
  Texts->addWidget(FStatus);
  Texts->addWidget(FBusyBar);
  auto* Top = new QHBoxLayout;
  Top->addWidget(FPicture, 0, Qt::AlignTop);
  Top->addSpacing(6);
  Top->addLayout(Texts, 1);

  FButton = new QPushButton(QStringLiteral("Connect"));
  FButton->setObjectName(QStringLiteral("btDialHangup"));
  // A minimum width measured once keeps the button steady when UpdateControls switches its
  // caption.
  FButton->setMinimumWidth(FButton->fontMetrics().horizontalAdvance(QStringLiteral("&Hang-Up")) + 48);
  connect(FButton, &QPushButton::clicked, this, &TDialUp::ToggleDial);
  FAutoConnect = new QCheckBox(QStringLiteral("Auto-Connect"));
  FAutoConnect->setObjectName(QStringLiteral("cbAutoConnect"));
  FAutoConnect->setToolTip(QStringLiteral("Dial when bookmarks are to be explored"));
  FAutoDisconnect = new QCheckBox(QStringLiteral("Auto-Disconnect"));
  FAutoDisconnect->setObjectName(QStringLiteral("cbAutoDisconnect"));
  FAutoDisconnect->setToolTip(QStringLiteral("Hang up when exploring is done, if Tarnwick dialled"));
  // A change is the user's: it is stored at once.
  auto Store = [this] {
    // Both options are written whichever box was clicked. When saving fails they still hold in the
    // settings object, and the failure is logged.
    TConnectionSettings& Settings = FDialer.Settings();
    Settings.SetDialOnDemand(FAutoConnect->isChecked());
    Settings.SetAutoDisconnect(FAutoDisconnect->isChecked());
    try {
      Settings.Save();
    } catch (const std::exception& E) {
      DebugLog(std::string("Dialer: the settings were not saved: ") + E.what());
    }
  };
  // clicked, not toggled: setChecked in showEvent raises toggled but not clicked, so filling the
  // boxes does not store the settings again.
  connect(FAutoConnect, &QCheckBox::clicked, this, Store);
  connect(FAutoDisconnect, &QCheckBox::clicked, this, Store);
  auto* Options = new QVBoxLayout;
  Options->setSpacing(2);
  Options->addWidget(FAutoConnect);
  Options->addWidget(FAutoDisconnect);
  auto* Bottom = new QHBoxLayout;
  Bottom->addLayout(Options);
  Bottom->addStretch();
  Bottom->addWidget(FButton, 0, Qt::AlignBottom);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(12, 12, 12, 10);
  Layout->setSpacing(12);
  Layout->addLayout(Top);
  Layout->addStretch();
  Layout->addLayout(Bottom);

  FTimer.setInterval(1000);
  connect(&FTimer, &QTimer::timeout, this, &TDialUp::OnTimer);

  // showNormal also brings back a minimised window, and raise puts it above the program's other
  // windows.
  FDialer.OnShow = [this](bool Minimized) {
    if (Minimized) {
      showMinimized();
    } else {
      showNormal();
      raise();
    }
  };
  FDialer.OnHide = [this] { hide(); };
  FDialer.OnChange = [this] {
    // An empty label keeps the text that showEvent has set, such as "LAN Workstation".
    if (!FDialer.StateLabel().empty()) FState->setText(QString::fromStdString(FDialer.StateLabel()));
    UpdateControls();
  };
  resize(360, sizeHint().height());
  RestoreWindowPlacement(*this, kPlacementName);
  UpdateControls();
}

// The hooks capture this window, so they are emptied before it goes. A hidden window has stored
// its placement in hideEvent. A visible one stores it here, because once this destructor has
// ended, hiding no longer reaches this class's hideEvent.
TDialUp::~TDialUp() {
  FDialer.OnShow = nullptr;
  FDialer.OnHide = nullptr;
  FDialer.OnChange = nullptr;
  if (isVisible()) SaveWindowPlacement(*this, kPlacementName);
}

void TDialUp::showEvent(QShowEvent* Event) {
  // Spontaneous events come from the window system, for instance when a minimised window is
  // restored. The texts, boxes and timer then stay as they are.
  if (!Event->spontaneous()) {
    const TConnectionSettings& Settings = FDialer.Settings();
    FState->setText(FDialer.DialupConfigured()
                        ? QStringLiteral("Selected connection: ") + QString::fromStdString(Settings.DialupName())
                        : QStringLiteral("LAN Workstation"));
    FAutoConnect->setChecked(Settings.DialOnDemand());
    FAutoDisconnect->setChecked(Settings.AutoDisconnect());
    FTimer.start();
    UpdateControls();
  }
  QWidget::showEvent(Event);
}

void TDialUp::hideEvent(QHideEvent* Event) {
  // A window minimised by the user is not hidden by the program, so its timer runs on and its
  // placement is not stored yet.
  if (!Event->spontaneous()) {
    FTimer.stop();
    SaveWindowPlacement(*this, kPlacementName);
  }
  QWidget::hideEvent(Event);
}

void TDialUp::OnTimer() {
  // A dial or hang-up under way reads the state itself.
  const TDialState State = FDialer.DialState();
  // FToggling covers the whole of a dial begun with the button, also at moments when the state is
  // neither of these two.
  if (!FToggling && State != ds_Connecting && State != ds_Disconnecting) FDialer.RefreshState();
  UpdateControls();
}

void TDialUp::UpdateControls() {
  const bool Configured = FDialer.DialupConfigured();
  const TDialState State = FDialer.DialState();
  const bool Connected = State == ds_Connected || State == ds_ConnectedByOther;
  FPicture->setPixmap(ItemIcon(Connected ? vi_Connected : vi_Disconnected).pixmap(32, 32));
  FBusyBar->setVisible(State == ds_Connecting || State == ds_Disconnecting || State == ds_ConnectingByOther);

  // Without a dial-up connection the dialer's texts do not matter. Otherwise its status text comes
  // first, and the name of the state serves when that is empty.
  if (!Configured) FStatus->setText(QStringLiteral("Permanently connected to Internet"));
  else if (!FDialer.StatusText().empty()) FStatus->setText(QString::fromStdString(FDialer.StatusText()));
  else FStatus->setText(QString::fromStdString(FDialer.StateText()));

  // Ours includes ds_Connecting, so the caption already reads "Hang-Up" during a dial, although
  // the button is disabled until the connection stands.
  if (Ours(State)) {
    FButton->setText(QStringLiteral("&Hang-Up"));
    FButton->setIcon(ItemIcon(vi_Disconnected));
    FButton->setToolTip(QStringLiteral("Hang up the connection Tarnwick dialled"));
  } else {
    FButton->setText(QStringLiteral("&Dial Now"));
    FButton->setIcon(ItemIcon(vi_Connected));
    FButton->setToolTip(State == ds_ConnectedByOther || State == ds_ConnectingByOther
                            ? QStringLiteral("Another program opened this connection: end it there")
                            : QStringLiteral("Dial the selected connection"));
  }
  // Nothing to press while a dial or hang-up runs (an error is followed at once by the hang-up
  // of what the dial left), nor for a connection another program made.
  const bool Settled = State == ds_Disconnected || State == ds_Connected || State == ds_HardwareFailure;
  // With ds_ConnectedByOther, for example, Ours is false and Settled is false: the button reads
  // "Dial Now" but is disabled, and its tool tip tells why.
  FButton->setEnabled(Configured && Settled && !FToggling);
}

void TDialUp::ToggleDial() {
  if (FToggling) return;
  // Set before the first UpdateControls, so the button is disabled before the dial begins, and
  // cleared before the last one, which would otherwise leave it disabled. The catch makes sure
  // that the clearing is reached after a standard exception.
  FToggling = true;
  UpdateControls();
  try {
    FDialer.ToggleDial();
  } catch (const std::exception& E) {
    // The dialer reports its own failures in its state; anything else is shown here.
    FStatus->setText(QString::fromStdString(E.what()));
  }
  FToggling = false;
  UpdateControls();
}

}  // namespace twk
