/*
 * Builds a framed band from nested layouts: the picture on the left, heading over line on the
 * right, with the texts taking the spare width. The caller gets the band without a parent, and
 * Heading and Line point to labels that are the band's children and go when it goes.
 */
#include "views/TitleBand.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace twk {

QFrame* MakeTitleBand(const QIcon& Icon, QLabel*& Heading, QLabel*& Line) {
  auto* Band = new QFrame;
  Band->setObjectName(QStringLiteral("pnlTitle"));
  Band->setFrameShape(QFrame::StyledPanel);
  Band->setAutoFillBackground(true);
  QPalette Colors = Band->palette();
  Colors.setColor(QPalette::Window, Qt::white);
  Colors.setColor(QPalette::WindowText, Qt::black);
  Band->setPalette(Colors);
  auto* Picture = new QLabel;
  Picture->setPixmap(Icon.pixmap(32, 32));
  // Two pixels of room on each side of the 32-pixel picture.
  Picture->setFixedSize(36, 36);
  Picture->setAlignment(Qt::AlignCenter);
  Heading = new QLabel;
  QFont Bold = Heading->font();
  Bold.setBold(true);
  // A 10-point font becomes 11.5 points.
  Bold.setPointSizeF(Bold.pointSizeF() * 1.15);
  Heading->setFont(Bold);
  Line = new QLabel;
  Line->setWordWrap(true);
  auto* Texts = new QVBoxLayout;
  Texts->setSpacing(2);
  Texts->addWidget(Heading);
  Texts->addWidget(Line);
  auto* Layout = new QHBoxLayout(Band);
  Layout->setContentsMargins(10, 8, 10, 8);
  Layout->addWidget(Picture, 0, Qt::AlignTop);
  Layout->addSpacing(6);
  Layout->addLayout(Texts, 1);
  return Band;
}

}  // namespace twk
