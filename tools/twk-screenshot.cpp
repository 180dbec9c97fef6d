// twk-screenshot FILE.png [DELAY_MS]: saves a picture of the whole X display it runs on (after
// waiting DELAY_MS, default 0). Used with xvfb-run to look at the desktop program as a user sees
// it (tools/screenshot.sh).
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: twk-screenshot FILE.png [DELAY_MS]\n");
    return 2;
  }
  QGuiApplication App(argc, argv);
  if (argc > 2) QThread::msleep(static_cast<unsigned long>(std::atol(argv[2])));
  QScreen* Screen = QGuiApplication::primaryScreen();
  if (!Screen || !Screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "twk-screenshot: cannot grab the display or write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
