/*
 * Passes events on to Qt and stops a std::exception that leaves a handler, and installs a
 * terminate handler that logs the failure and aborts.
 */
#include "app/Application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "platform/DebugLog.h"

namespace twk {

namespace {

[[noreturn]] void LogAndEnd() {
  std::string Text = "unknown failure";
  if (const std::exception_ptr Current = std::current_exception()) {
    try {
      // Throwing the current exception again is how its text is reached; one that is no
      // std::exception leaves "unknown failure" in place.
      std::rethrow_exception(Current);
    } catch (const std::exception& E) {
      Text = E.what();
    } catch (...) {
    }
  }
  DebugLog("");
  DebugLog("***** FATAL: " + Text + " ********");
  std::fprintf(stderr, "tarnwick: fatal error: %s\n", Text.c_str());
  std::abort();
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) { std::set_terminate(LogAndEnd); }

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (const std::exception& E) {
    const char* Class = Receiver && Receiver->metaObject() ? Receiver->metaObject()->className() : "?";
    DebugLog("");
    DebugLog(std::string("***** ") + E.what() + "Object: " + Class + " ********");
    DebugLog("");
    if (FOnError) FOnError(QString::fromStdString(E.what()));
    // False tells Qt that the event was not handled.
    return false;
  }
}

}  // namespace twk
