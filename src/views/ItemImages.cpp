/*
 * Loads icons from SVG resources by number and remembers each result, empty ones included, so a
 * path is looked up once.
 */
#include "views/ItemImages.h"

#include <QFile>
#include <QHash>

namespace twk {

QIcon ItemIcon(int Index) {
  static QHash<int, QIcon> Cache;
  const auto Found = Cache.constFind(Index);
  if (Found != Cache.constEnd()) return *Found;
  // Two digits, zero-padded: index 1 gives 01.svg.
  const QString Path = QStringLiteral(":/icons/%1.svg").arg(Index, 2, 10, QLatin1Char('0'));
  const QIcon Icon = QFile::exists(Path) ? QIcon(Path) : QIcon();
  Cache.insert(Index, Icon);
  return Icon;
}

QIcon ProgramIcon() {
  QIcon Icon(QStringLiteral(":/icons/app.svg"));
  if (Icon.isNull()) Icon = ItemIcon(vi_Program);
  return Icon;
}

}  // namespace twk
