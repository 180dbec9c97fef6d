// The skins of the "&Skin" menu: Qt's Fusion style with a palette each, in a fixed order; "No
// Skin" (index -1) is the desktop's own style and palette.
#pragma once

#include <QStringList>

namespace twk {

// "WinXP Blue", "WinXP Metal", "WinXP Stead", "Devoir", "ProfSkin", "Swing Metal", "Tusk".
const QStringList& SkinNames();
// Applies the skin to the whole application; an index outside the list means "No Skin".
void ApplySkin(int Index);

}  // namespace twk
