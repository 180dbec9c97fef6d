// The check at start-up that the web engine the browser pane is built on is there and recent
// enough: its version, and its helper program (the process that renders pages), which a partly
// installed system may lack.
#pragma once

#include <QString>

namespace twk {

struct TWebEngineInfo {
  int Major = 0;
  int Minor = 0;
  bool HelperFound = false;
};

// The engine this program runs with.
TWebEngineInfo CurrentWebEngine();
// The warning for an engine older than 6.2 or without its helper program, lines joined by CR LF;
// empty when all is well.
QString WebEngineWarning(const TWebEngineInfo& Info);

}  // namespace twk
