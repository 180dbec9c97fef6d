// The item image list: one SVG icon of our own per image index that the items give
// (TItem::GetImageIndex) and the few the views add.
#pragma once

#include <QIcon>

namespace twk {

// Image indexes the views use besides the items' own.
enum TViewImage : int {
  vi_Marked = 1,
  vi_Pointer = 31,
  vi_Snapshot = 40,
  vi_Url = 41,
  vi_Image = 42,
  vi_Connected = 51,
  vi_Disconnected = 52,
  vi_Program = 60,
};

// The icon of an image index; an empty icon for an index that has none.
QIcon ItemIcon(int Index);
// The program's own icon, in every size the desktop asks for.
QIcon ProgramIcon();

}  // namespace twk
