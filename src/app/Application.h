// The application object: an exception that escapes an event handler is written to the debug
// log and shown to the user, and the program goes on (the operation it broke is abandoned).
// Anything worse (std::terminate) is logged before the program ends.
#pragma once

#include <QApplication>
#include <functional>

namespace twk {

class TApplication : public QApplication {
public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* Receiver, QEvent* Event) override;
  // Shows the message of an exception that escaped a handler (the common resources' box).
  void SetOnError(std::function<void(const QString&)> Show) { FOnError = std::move(Show); }

private:
  std::function<void(const QString&)> FOnError;
};

}  // namespace twk
