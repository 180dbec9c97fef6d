#include "views/Sounds.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace twk {

void PlaySoundFile(const QString& File) {
  // One effect for the program: a new change while a sound plays starts it again.
  static QPointer<QSoundEffect> Effect;
  if (!Effect) {
    Effect = new QSoundEffect(qApp);
    QObject::connect(Effect, &QSoundEffect::statusChanged, Effect, [] {
      if (Effect->status() == QSoundEffect::Error) QApplication::beep();
    });
  }
  const QFileInfo Info(File);
  const QUrl Source = Info.isAbsolute() && Info.isFile() ? QUrl::fromLocalFile(Info.absoluteFilePath())
                                                          : QUrl(QStringLiteral("qrc:/sounds/notify.wav"));
  if (Effect->source() == Source && Effect->status() == QSoundEffect::Ready) {
    Effect->play();
    return;
  }
  Effect->setSource(Source);  // loads asynchronously; plays as soon as it is loaded
  Effect->play();
}

}  // namespace twk
