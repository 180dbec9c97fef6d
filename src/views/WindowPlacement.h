// Where a window stood and how large it was, kept in the registry under the settings base key
// ("...\Forms\NAME", value "Placement") so that it opens there again.
#pragma once

class QWidget;

namespace twk {

void SaveWindowPlacement(const QWidget& Window, const char* Name);
// False when nothing was saved for Name (the window keeps its own size and place).
bool RestoreWindowPlacement(QWidget& Window, const char* Name);

}  // namespace twk
