// tarnwick, the desktop program: settings and switches, one running program per user, the main
// window over the common resources, and the event loop.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "app/Application.h"
#include "app/CommonRes.h"
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "app/WebEngineCheck.h"
#include "app/Skins.h"
#include "platform/DebugLog.h"
#include "settings/AppSettings.h"
#include "views/OfflineWeb.h"

namespace {

// A variable that is set but empty counts as unset. QT_QPA_PLATFORM is accepted too, since a Qt
// platform such as offscreen needs no display server.
bool HasDisplay() {
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* Value = std::getenv(Name); Value && *Value) return true;
  const char* Platform = std::getenv("QT_QPA_PLATFORM");
  return Platform && *Platform;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace twk;
  const std::vector<std::string> Args(argv + 1, argv + argc);
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "tarnwick: no display (DISPLAY and WAYLAND_DISPLAY are unset). Start it on a desktop, or under a "
                 "virtual one with `xvfb-run -a %s`, or use tarnwick-cli for headless work.\n",
                 argv[0]);
    // Leaves before the application object exists, because Qt aborts the process when it finds no
    // display.
    return 2;
  }
  SettingsModuleStart(Args);
  for (const std::string& Error : StartSwitches().Errors) std::fprintf(stderr, "tarnwick: %s\n", Error.c_str());
  DebugLog("==== START Tarnwick ====");

  // Stands before TApplication because Qt WebEngine takes custom URL schemes only before the
  // application object is created.
  RegisterOfflineSchemes();
  // The web engine's sandbox cannot work for root (a container, a test machine): it refuses to
  // start unless told to do without. Never for any other user.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  TApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarnwick"));
  QApplication::setDesktopFileName(QStringLiteral("io.github.tarnwick.Tarnwick"));
  // Hiding the window to the tray must not end the event loop, so leaving takes an explicit exit.
  QApplication::setQuitOnLastWindowClosed(false);

  if (!StartSwitches().NoWarning) {
    const QString Warning = WebEngineWarning(CurrentWebEngine());
    if (!Warning.isEmpty()) {
      DebugLog(Warning.toStdString());
      // Closing the box counts as Cancel and ends the start with status 1.
      if (QMessageBox::warning(nullptr, QStringLiteral("Tarnwick Warning"), QString(Warning).replace("\r\n", "\n"),
                               QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
        SettingsModuleEnd();
        return 1;
      }
    }
  }

  // Declared outside the block below, so the lock is held until the collection is closed and the
  // window is gone.
  TSingleInstance Instance;
  const TStartSwitches& Switches = StartSwitches();
  if (!Switches.Second && !Instance.Acquire()) {
    // Another program runs for this user: hand it the wish and end.
    int Status = 0;
    if (Switches.ShootDown) {
      QLabel Splash(QStringLiteral("Shootting down the running instance of Tarnwick..."));
      Splash.setWindowFlags(Qt::SplashScreen);
      Splash.setMargin(24);
      Splash.show();
      QApplication::processEvents();
      int Attempt = 0;
      // Up to 100 rounds: each sends the exit message, then polls up to ten times, 100 ms apart,
      // for the socket to fall silent.
      for (; Attempt < 100 && TSingleInstance::Answers(); ++Attempt) {
        TSingleInstance::Send(kExitMessage, 1000);
        for (int Wait = 0; Wait < 10 && TSingleInstance::Answers(200); ++Wait) {
          QApplication::processEvents();
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
      Status = TSingleInstance::Answers() ? 1 : 0;
    } else {
      DebugLog("Activating Previous Instance");
      Status = TSingleInstance::Send(kRestoreMessage) ? 0 : 1;
      if (Status != 0) std::fprintf(stderr, "tarnwick: another instance holds the lock but does not answer\n");
    }
    SettingsModuleEnd();
    return Status;
  }

  int Result = 0;
  {
    // Comes before the window is built, so its widgets start out with the skin.
    ApplySkin(StartUpSettings().ThemeIndex());
    TCommonRes Res;
    TMainForm Form(Res);
    App.SetOnError([&Res](const QString& Message) { Res.ShowMessageBox(Message, 1); });
    // A second program holds no lock, and Listen would remove the first one's socket.
    if (!Switches.Second) {
      Instance.Listen();
      QObject::connect(&Instance, &TSingleInstance::MessageReceived, &Form, [&Form](int Message) {
        if (Message == kRestoreMessage) Form.RestoreWindow();
        if (Message == kExitMessage) Form.ExitProgram();
      });
    }
    // Starts hidden only if closing would hide the window too; otherwise the user gets it on
    // screen.
    if (Switches.Tray && Form.HidesOnClose())
      Form.HideToTray();
    else
      Form.show();
    // Fires once the event loop runs, so the window is set up before the collection opens.
    QTimer::singleShot(0, &Res, [&Res] { Res.OpenDefaultCollection(); });
    Result = QApplication::exec();
    Res.CloseCollection();
    // The handler refers to Res, which ends with this block.
    App.SetOnError({});
  }
  DebugLog("==== EXIT Tarnwick ====");
  SettingsModuleEnd();
  return Result;
}
