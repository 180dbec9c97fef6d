/*
 * Turns the column layout of a header view (order, widths, visibility) into one line of text and
 * back, keeps that text in the registry, and lets the user tick columns on or off in a dialog.
 * Saving writes the text under a value name that the caller chooses; restoring reads the same
 * value and applies it to the header. Columns are identified by logical index plus caption, and
 * the column with logical index 1 is kept visible both when restoring and in the dialog.
 */
#include "views/ColumnLayouts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QListWidget>
#include <QVBoxLayout>

#include "platform/DebugLog.h"
#include "platform/Registry.h"
#include "settings/AutoSettings.h"

namespace twk {

namespace {

QString Caption(const QHeaderView& Header, int Column) {
  // A header without a model gives an empty caption.
  return Header.model() ? Header.model()->headerData(Column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
}

std::string ColumnsKey() { return SettingsBaseKey() + "\\Forms\\Columns"; }

}  // namespace

QString ColumnsToString(QHeaderView& Header) {
  QString Text;
  for (int Column = 0; Column < Header.count(); ++Column) {
    const bool Hidden = Header.isSectionHidden(Column);
    // A hidden section reports no width: it keeps the one it had, shown for a moment to read it.
    if (Hidden) Header.showSection(Column);
    const int Width = Header.sectionSize(Column);
    if (Hidden) Header.hideSection(Column);
    // One record per column in logical order, e.g. "2;Size;0;80;True;|": column 2 stands first, is
    // 80 wide and visible. The last field tells visible, not hidden.
    Text += QStringLiteral("%1;%2;%3;%4;%5;|")
                .arg(Column)
                .arg(Caption(Header, Column))
                .arg(Header.visualIndex(Column))
                .arg(Width)
                .arg(Hidden ? QStringLiteral("False") : QStringLiteral("True"));
  }
  return Text;
}

// All records are parsed and counted before the header is touched, so a false result leaves the
// layout as it was.
bool ColumnsFromString(QHeaderView& Header, const QString& Text) {
  struct TRecord {
    int Index, Position, Width;
    QString Caption;
    bool Visible;
  };
  std::vector<TRecord> Records;
  const QStringList Parts = Text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  for (const QString& Part : Parts) {
    if (Records.size() > 100) break;
    const QStringList F = Part.split(QLatin1Char(';'));
    bool Ok1 = false, Ok2 = false, Ok3 = false;
    TRecord R{F.value(0).toInt(&Ok1), F.value(2).toInt(&Ok2), F.value(3).toInt(&Ok3), F.value(1),
              F.value(4) == QLatin1String("True")};
    // The semicolon that ends a record yields an empty sixth field, hence "fewer than 5" rather
    // than "not 5".
    if (F.size() < 5 || !Ok1 || !Ok2 || !Ok3 || (F.value(4) != QLatin1String("True") && F.value(4) != QLatin1String("False"))) {
      DebugLog("ERROR vst_ColumnsFromString: bad record \"" + Part.toStdString() + "\"");
      return false;
    }
    Records.push_back(R);
  }
  if (static_cast<int>(Records.size()) != Header.count()) return false;
  // Positions first, in the order they are to take, then widths and visibility.
  std::vector<TRecord> ByPosition = Records;
  // Ascending targets keep columns already placed from being shifted by later moves. With A, B, C
  // saved at 2, 0, 1: B moves to 0 (B A C), C to 1 (B C A), and A is then already at 2.
  std::sort(ByPosition.begin(), ByPosition.end(), [](const TRecord& A, const TRecord& B) { return A.Position < B.Position; });
  for (const TRecord& R : ByPosition) {
    // A record whose caption no longer matches is skipped, so a column that changed its meaning
    // doesn't inherit another's place.
    if (R.Index < 0 || R.Index >= Header.count() || Caption(Header, R.Index) != R.Caption) continue;
    if (R.Position >= 0 && R.Position < Header.count()) Header.moveSection(Header.visualIndex(R.Index), R.Position);
  }
  for (const TRecord& R : Records) {
    if (R.Index < 0 || R.Index >= Header.count() || Caption(Header, R.Index) != R.Caption) continue;
    if (R.Width > 0) Header.resizeSection(R.Index, R.Width);
    Header.setSectionHidden(R.Index, !R.Visible && R.Index != 1);
  }
  return true;
}

void SaveColumns(QHeaderView& Header, const char* ValueName) {
  try {
    TRegistry Reg;
    if (!Reg.OpenKey(ColumnsKey(), true)) return;
    Reg.WriteString(ValueName, ColumnsToString(Header).toStdString());
    Reg.CloseKey();
  } catch (const std::exception& E) {
    DebugLogFmt("SaveColumns(%s): %s", ValueName, E.what());
  }
}

void RestoreColumns(QHeaderView& Header, const char* ValueName) {
  try {
    TRegistry Reg;
    // Without a stored value the header keeps its current layout.
    if (!Reg.OpenKey(ColumnsKey(), false) || !Reg.ValueExists(ValueName)) return;
    ColumnsFromString(Header, QString::fromStdString(Reg.ReadString(ValueName)));
  } catch (const std::exception& E) {
    DebugLogFmt("RestoreColumns(%s): %s", ValueName, E.what());
  }
}

// List row and logical column are the same number, whatever the visual order. The header is held
// by reference and must outlive the dialog; it changes only on OK.
TColumnsDlg::TColumnsDlg(QHeaderView& Header, QWidget* Parent) : QDialog(Parent), FHeader(Header), FList(new QListWidget) {
  setWindowTitle(QStringLiteral("Select Columns"));
  for (int Column = 0; Column < Header.count(); ++Column) {
    auto* Item = new QListWidgetItem(Caption(Header, Column), FList);
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(Header.isSectionHidden(Column) ? Qt::Unchecked : Qt::Checked);
  }
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(Buttons, &QDialogButtonBox::accepted, this, [this] {
    Apply();
    accept();
  });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FList);
  Layout->addWidget(Buttons);
}

void TColumnsDlg::Apply() {
  // Both counts bound the loop, as the header may have gained or lost columns since the list was
  // filled.
  for (int Column = 0; Column < FList->count() && Column < FHeader.count(); ++Column)
    FHeader.setSectionHidden(Column, Column != 1 && FList->item(Column)->checkState() != Qt::Checked);
}

}  // namespace twk
