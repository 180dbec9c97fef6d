#include "views/ItemViewControl.h"

#include "items/Items.h"

namespace twk {

TItemCmdData::TItemCmdData() = default;
TItemCmdData::~TItemCmdData() = default;

TItemViewControl::TItemViewControl(TItemViewControl* Upward, THandler Handler)
    : FHandler(std::move(Handler)), FUpward(Upward) {}

TItemViewControl::~TItemViewControl() {
  // An element going away never stays linked in. What was linked before it is not put back:
  // that element may be gone too.
  Unlink();
  FUpward = nullptr;
}

void TItemViewControl::SetUpward(TItemViewControl* Upward) {
  if (Upward == FUpward) return;
  Unlink();
  FUpward = Upward;
}

void TItemViewControl::LinkIn() {
  if (!FUpward) return;
  FUpward->FNext = this;
  FUpward->LinkIn();
}

void TItemViewControl::Unlink() {
  if (FUpward && FUpward->FNext == this) FUpward->FNext = nullptr;
}

bool TItemViewControl::Dispatch(int Command, TItemCmdData& Data) {
  // A chain is short (common, main view, inner view); the bound only guards against a loop.
  int Steps = 0;
  for (TItemViewControl* Element = this; Element && Steps < 16; Element = Element->FNext, ++Steps)
    if (Element->FHandler && Element->FHandler(Command, Data)) return true;
  return false;
}

}  // namespace twk
