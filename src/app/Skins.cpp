/*
 * Turns an index into the look of the whole application. A fixed table holds one palette per skin,
 * SkinNames lists the names in table order, and ApplySkin takes that same position as its index.
 * The first ApplySkin call notes the desktop's style name, which a later return to the desktop
 * look needs.
 */
#include "app/Skins.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace twk {

namespace {

// Colours are 0xRRGGBB without alpha; QColor ignores the alpha of a QRgb, so they come out opaque.
struct TSkin {
  const char* Name;
  QRgb Window, Base, Alternate, Button, Highlight, Text;
};

// Calm palettes, each kept readable: dark text on light surfaces.
const TSkin kSkins[] = {
    {"WinXP Blue", 0xECE9D8, 0xFFFFFF, 0xF3F6FB, 0xE3E8F4, 0x316AC5, 0x000000},
    {"WinXP Metal", 0xE0E0E6, 0xFFFFFF, 0xF2F2F5, 0xD6D6DE, 0x6B7A99, 0x101010},
    {"WinXP Stead", 0xEDEBDF, 0xFFFFFF, 0xF5F4EC, 0xDCD8C6, 0x8A9A5B, 0x1A1A10},
    {"Devoir", 0xF4F1EA, 0xFFFFFF, 0xFAF7F0, 0xE8E1D2, 0xB5651D, 0x2A1E12},
    {"ProfSkin", 0xE9EDF2, 0xFFFFFF, 0xF1F4F8, 0xDCE2EA, 0x2F5D8A, 0x0F1A26},
    {"Swing Metal", 0xEEEEEE, 0xFFFFFF, 0xF4F6FA, 0xDDE3EE, 0x6382BF, 0x333333},
    {"Tusk", 0xF0ECE4, 0xFFFFFF, 0xF7F4EE, 0xE2DACB, 0x7A5C3E, 0x2B2118},
};

QString& DesktopStyleName() {
  static QString Name;
  return Name;
}

}  // namespace

const QStringList& SkinNames() {
  static const QStringList Names = [] {
    QStringList L;
    for (const TSkin& S : kSkins) L << QString::fromLatin1(S.Name);
    return L;
  }();
  return Names;
}

void ApplySkin(int Index) {
  // Has to come before any setStyle below, after which style() would name Fusion. Later calls find
  // the name filled and keep it.
  if (DesktopStyleName().isEmpty() && QApplication::style()) DesktopStyleName() = QApplication::style()->name();
  // Seven skins take 0 to 6, so -1 and 7 both lead back to the desktop look.
  if (Index < 0 || Index >= static_cast<int>(std::size(kSkins))) {
    if (QStyle* Style = QStyleFactory::create(DesktopStyleName())) QApplication::setStyle(Style);
    // Asks the style just installed, so it must follow setStyle.
    QApplication::setPalette(QApplication::style()->standardPalette());
    return;
  }
  const TSkin& S = kSkins[Index];
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette P;
  P.setColor(QPalette::Window, QColor(S.Window));
  P.setColor(QPalette::WindowText, QColor(S.Text));
  P.setColor(QPalette::Base, QColor(S.Base));
  P.setColor(QPalette::AlternateBase, QColor(S.Alternate));
  P.setColor(QPalette::Button, QColor(S.Button));
  P.setColor(QPalette::ButtonText, QColor(S.Text));
  P.setColor(QPalette::Text, QColor(S.Text));
  P.setColor(QPalette::ToolTipBase, QColor(0xFFFFE1));
  P.setColor(QPalette::ToolTipText, QColor(S.Text));
  P.setColor(QPalette::Highlight, QColor(S.Highlight));
  P.setColor(QPalette::HighlightedText, Qt::white);
  // Calls without a colour group set the Disabled group too, so these greys must come after them.
  P.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9A9A9A));
  P.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9A9A9A));
  P.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9A9A9A));
  QApplication::setPalette(P);
}

}  // namespace twk
