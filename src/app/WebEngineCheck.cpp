/*
 * Finds out which Qt WebEngine the program runs with and words a warning if it does not suffice.
 * CurrentWebEngine gathers the version and the state of the helper program, and WebEngineWarning
 * judges that record alone, without looking at the system again. An empty text is the sign to go
 * on.
 */
#include "app/WebEngineCheck.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <cstdlib>

namespace twk {

TWebEngineInfo CurrentWebEngine() {
  TWebEngineInfo Info;
  // "6.4.2": the major number up to the first ".", the minor up to the next (0 when not a number).
  const QStringList Parts = QString::fromLatin1(qWebEngineVersion()).split(QLatin1Char('.'));
  // value() gives an empty string for a missing part, so a version of just "7" reads as 7.0.
  Info.Major = Parts.value(0).toInt();
  Info.Minor = Parts.value(1).toInt();
  // The engine looks for its helper where this variable says, else among Qt's helper programs.
  const char* Override = std::getenv("QTWEBENGINEPROCESS_PATH");
  const QString Helper = Override && *Override
                             ? QString::fromLocal8Bit(Override)
                             : QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
  // False for a missing file as well as for one the user may not execute.
  Info.HelperFound = QFileInfo(Helper).isExecutable();
  return Info;
}

QString WebEngineWarning(const TWebEngineInfo& Info) {
  // The minor number counts only for major 6: 6.2 and 7.0 pass, while 5.15 fails although 15 is
  // above 2.
  if ((Info.Major > 6 || (Info.Major == 6 && Info.Minor >= 2)) && Info.HelperFound) return {};
  const QString Found = Info.HelperFound
                            ? QStringLiteral("Qt WebEngine v%1.%2 found in your system.").arg(Info.Major).arg(Info.Minor)
                            : QStringLiteral("Qt WebEngine v%1.%2 found in your system, without its QtWebEngineProcess program.")
                                  .arg(Info.Major)
                                  .arg(Info.Minor);
  return Found +
         QStringLiteral("\r\nThe Tarnwick requires Qt WebEngine v6.2 or later.\r\nIt may work instable with version of Qt "
                        "WebEngine, currently installed in your system.\r\nPlease, install the package qt6-webengine of your "
                        "distribution, or see:\r\nhttps://doc.qt.io/qt-6/qtwebengine-index.html\r\n\r\nClick: [OK] to start the "
                        "program anyway or [CANCEL] to exit.\r\n\r\nUse: /NOWARNING command line parameter to disable this "
                        "message.");
}

}  // namespace twk
