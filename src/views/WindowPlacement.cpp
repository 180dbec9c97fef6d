/*
 * Carries a window's geometry between Qt and the registry, as base64 because the value is text
 * while saveGeometry gives raw bytes. Each name has its own key, so two windows sharing a name
 * would overwrite each other's placement. Standard exceptions end here, and restoring then reports
 * false.
 */
#include "views/WindowPlacement.h"

#include <QByteArray>
#include <QWidget>

#include "platform/Registry.h"
#include "settings/AutoSettings.h"

namespace twk {

namespace {
std::string KeyOf(const char* Name) { return SettingsBaseKey() + "\\Forms\\" + Name; }
}  // namespace

void SaveWindowPlacement(const QWidget& Window, const char* Name) {
  try {
    TRegistry Reg;
    if (!Reg.OpenKey(KeyOf(Name), true)) return;
    Reg.WriteString("Placement", Window.saveGeometry().toBase64().toStdString());
    Reg.CloseKey();
  } catch (const std::exception&) {
    // A convenience: a registry that cannot be written costs nothing else.
  }
}

bool RestoreWindowPlacement(QWidget& Window, const char* Name) {
  try {
    TRegistry Reg;
    if (!Reg.OpenKey(KeyOf(Name), false) || !Reg.ValueExists("Placement")) return false;
    return Window.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(Reg.ReadString("Placement"))));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace twk
