// The command chain: how a command of the common resources (a menu, a key, a toolbar button)
// reaches the view that has the focus.
//
// Every view owns a TItemViewControl linked below an upward element: the folder tree and the
// bookmark list below the main view's element, the main view's element below the common one.
// When a view takes the focus its element links itself in as its upward element's next (and
// that element does the same in its own upward element), so the chain runs from the common
// element through the main view to the focused inner view. A command goes down the chain until
// a handler says it handled it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace twk {

class TItemList;

enum TItemViewCommand : int {
  ivc_EditItem = 0,          // select the item Data.ItemId and start editing its name
  ivc_EditFocused = 1,       // start editing the name of the focused item
  ivc_GetSelection = 2,      // answer the selected items in Data.Items (read fresh)
  ivc_Unselect = 3,          // remove the focus and the selection
  ivc_CustomizeColumns = 4,  // the column chooser on this view's columns
  ivc_FocusTree = 5,         // focus the folder tree; Data.Result: it has the focus
  ivc_Delete = 6,            // delete the selection (with confirmation)
  ivc_Text = 7,              // a text command in Data.Text; no view handles it
  ivc_SendMail = 8,          // send the selection by e-mail
};

// What goes with a command, and what comes back.
struct TItemCmdData {
  TItemCmdData();
  ~TItemCmdData();
  int32_t ItemId = -1;
  std::string Text;
  // The answer to ivc_GetSelection: copies of the items, owned by whoever asked.
  std::unique_ptr<TItemList> Items;
  bool Result = false;
};

class TItemViewControl {
public:
  // Handles Command and answers whether it did; an unhandled command goes on down the chain.
  using THandler = std::function<bool(int Command, TItemCmdData& Data)>;

  explicit TItemViewControl(TItemViewControl* Upward = nullptr, THandler Handler = {});
  ~TItemViewControl();
  TItemViewControl(const TItemViewControl&) = delete;
  TItemViewControl& operator=(const TItemViewControl&) = delete;

  void SetHandler(THandler Handler) { FHandler = std::move(Handler); }
  // Links the element below another upward element (unlinked from the old one first).
  void SetUpward(TItemViewControl* Upward);
  // Links this element in below its upward element (the view took the focus), and that one
  // below its own, up to the common element.
  void LinkIn();
  // The view lost the focus to another view: its upward element has no next any more.
  void Unlink();
  // The handler first, then the next element, until one handles the command.
  bool Dispatch(int Command, TItemCmdData& Data);
  bool Dispatch(int Command) {
    TItemCmdData Data;
    return Dispatch(Command, Data);
  }
  TItemViewControl* Next() const { return FNext; }
  TItemViewControl* Upward() const { return FUpward; }

private:
  THandler FHandler;
  TItemViewControl* FUpward;
  TItemViewControl* FNext = nullptr;
};

}  // namespace twk
