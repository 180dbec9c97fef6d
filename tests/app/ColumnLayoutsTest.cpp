// Column layouts of the lists: their text form, the rules for applying a stored one, and the
// column chooser.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QListWidget>
#include <QTreeView>

#include "TestSupport.h"
#include "views/ColumnLayouts.h"
#include "views/ItemListModel.h"
#include "views/ItemListView.h"
#include "views/MainView.h"

namespace twk {
namespace {

// Two views share one model, and both start from the initial columns. The tests alter View's
// header; Fresh stays as it was, ready to receive a layout from text.
class ColumnLayoutsTest : public ::testing::Test {
protected:
  ColumnLayoutsTest() {
    View.setModel(&Model);
    Fresh.setModel(&Model);
    ApplyInitialListColumns(*View.header());
    ApplyInitialListColumns(*Fresh.header());
  }
  QHeaderView& H() { return *View.header(); }
  TItemListModel Model;
  QTreeView View, Fresh;
};

TEST_F(ColumnLayoutsTest, TheTextFormAndItsRoundTrip) {
  const QString Text = ColumnsToString(H());
  // Each record holds the logical index, caption, visual position, width and visibility, so URL is
  // column 2 but stands at position 5.
  EXPECT_TRUE(Text.startsWith("0;->;0;20;True;|1;Name;1;220;True;|2;URL;5;150;True;|3;State;3;80;True;|"))
      << Text.toStdString();
  // Qt reports a size of 0 for a hidden section, yet the text gives 120 for these: the width
  // outlives the hiding.
  EXPECT_TRUE(Text.endsWith("12;Descriprion;12;120;False;|13;Keywords;13;120;False;|")) << Text.toStdString();
  EXPECT_EQ(Text.count('|'), TItemListModel::lc_Count);

  // moveSection takes visual positions, so the logical column is translated first.
  H().moveSection(H().visualIndex(TItemListModel::lc_Status), 1);
  H().resizeSection(TItemListModel::lc_Url, 333);
  H().setSectionHidden(TItemListModel::lc_Keywords, false);
  H().setSectionHidden(TItemListModel::lc_Url, true);
  // Comparing the texts covers order, widths and visibility in one step.
  ASSERT_TRUE(ColumnsFromString(*Fresh.header(), ColumnsToString(H())));
  EXPECT_EQ(ColumnsToString(*Fresh.header()), ColumnsToString(H()));
}

TEST_F(ColumnLayoutsTest, AStoredLayoutAppliesOnlyWhereItFits) {
  // Kept to show that a refused text changes nothing, not even the columns whose records could be
  // read.
  const QString Before = ColumnsToString(H());
  test::CapturedLog Log;
  struct Case {
    const char* Name;
    QString Text;
    bool Applied;
  } Cases[] = {
      {"fewer records than columns", "0;->;5;20;True;|1;Name;0;220;True;|", false},
      {"a record that does not parse", QString(Before).replace("1;Name;1;220;True", "1;Name;x;220;True"), false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(ColumnsFromString(H(), C.Text), C.Applied) << C.Name;
    EXPECT_EQ(ColumnsToString(H()), Before) << C.Name << ": nothing is applied";
  }
  EXPECT_TRUE(Log.Contains("ERROR vst_ColumnsFromString:"));

  // Another caption at index 3: that column keeps its own settings, the others take theirs.
  QString Other = Before;
  // State's record now reads "3;Mood;3;10;False;". Applied by index alone, it would hide the
  // column and make it 10 wide; the column stays visible at 80.
  Other.replace("3;State;", "3;Mood;").replace(";80;True;|4;Status;", ";10;False;|4;Status;");
  Other.replace("2;URL;5;150;True;", "2;URL;5;99;False;");
  ASSERT_TRUE(ColumnsFromString(H(), Other)) << Other.toStdString();
  EXPECT_FALSE(H().isSectionHidden(TItemListModel::lc_State));
  EXPECT_EQ(H().sectionSize(TItemListModel::lc_State), 80);
  EXPECT_TRUE(ColumnsToString(H()).contains("|2;URL;5;99;False;|")) << ColumnsToString(H()).toStdString();
}

TEST_F(ColumnLayoutsTest, TheChooserAlwaysKeepsTheName) {
  TColumnsDlg Dialog(H());
  ASSERT_EQ(Dialog.List()->count(), TItemListModel::lc_Count);
  EXPECT_EQ(Dialog.List()->item(1)->text(), "Name");
  // Name is unchecked here as well, so the dialog itself has to keep it.
  for (int I = 0; I < Dialog.List()->count(); ++I) Dialog.List()->item(I)->setCheckState(Qt::Unchecked);
  Dialog.List()->item(TItemListModel::lc_Keywords)->setCheckState(Qt::Checked);
  Dialog.Apply();
  for (int Column = 0; Column < TItemListModel::lc_Count; ++Column)
    EXPECT_EQ(H().isSectionHidden(Column), Column != TItemListModel::lc_Name && Column != TItemListModel::lc_Keywords)
        << Column;
}

}  // namespace
}  // namespace twk
