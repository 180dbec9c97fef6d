// The command chain: a command given to the common element reaches the main view and then the
// inner view that has the focus.
#include <gtest/gtest.h>

#include <string>

#include "views/ItemViewControl.h"

namespace twk {
namespace {

TEST(ItemViewControlTest, ACommandGoesDownToTheFocusedViewUntilOneHandlesIt) {
  std::string Trail;
  auto Handler = [&Trail](const char* Name, int Handles) {
    return [&Trail, Name, Handles](int Command, TItemCmdData& Data) {
      Trail += Name;
      if (Command != Handles) return false;
      Data.Result = true;
      return true;
    };
  };
  TItemViewControl Common(nullptr, Handler("C", -1));
  TItemViewControl Main(&Common, Handler("M", ivc_FocusTree));
  TItemViewControl Tree(&Main, Handler("T", ivc_Delete));
  TItemViewControl List(&Main, Handler("L", ivc_Delete));

  EXPECT_FALSE(Common.Dispatch(ivc_Delete)) << "nothing linked in yet";
  EXPECT_EQ(Trail, "C");

  // Focusing a view links it, and the main view above it, into the chain.
  List.LinkIn();
  EXPECT_EQ(Common.Next(), &Main);
  EXPECT_EQ(Main.Next(), &List);
  Trail.clear();
  EXPECT_TRUE(Common.Dispatch(ivc_Delete));
  EXPECT_EQ(Trail, "CML");
  Trail.clear();
  TItemCmdData Data;
  EXPECT_TRUE(Common.Dispatch(ivc_FocusTree, Data));
  EXPECT_TRUE(Data.Result);
  EXPECT_EQ(Trail, "CM") << "the main view handles it: the list never sees it";

  Tree.LinkIn();
  Trail.clear();
  Common.Dispatch(ivc_Delete);
  EXPECT_EQ(Trail, "CMT");
  // The list losing a focus it no longer has changes nothing; the tree losing it unlinks it.
  List.Unlink();
  EXPECT_EQ(Main.Next(), &Tree);
  Tree.Unlink();
  EXPECT_EQ(Main.Next(), nullptr);
  Trail.clear();
  EXPECT_FALSE(Common.Dispatch(ivc_Text));
  EXPECT_EQ(Trail, "CM");

  // A view that goes away while linked in leaves no dangling link behind.
  {
    TItemViewControl Finder(&Main, Handler("F", ivc_Delete));
    Finder.LinkIn();
    EXPECT_EQ(Main.Next(), &Finder);
  }
  EXPECT_EQ(Main.Next(), nullptr);
}

}  // namespace
}  // namespace twk
