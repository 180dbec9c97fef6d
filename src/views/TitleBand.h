// The white band at the top of a dialog or settings page: a 32-pixel picture beside a bold
// heading and a line of text under it, dark on white whatever the skin's palette.
#pragma once

class QFrame;
class QIcon;
class QLabel;

namespace twk {

// Heading and Line are made here (empty) for the caller to fill, now or later.
QFrame* MakeTitleBand(const QIcon& Icon, QLabel*& Heading, QLabel*& Line);

}  // namespace twk
