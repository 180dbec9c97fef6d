// Column layouts of the lists, kept in the registry per view under "<base key>\Forms\Columns":
// for every column in the model's order, "index;caption;position;width;True|False;|" (visible
// or not), e.g. "0;->;0;20;True;|1;Name;1;220;True;|". A stored layout applies only when it has
// as many records as the view has columns, and then only to columns whose caption matches.
#pragma once

#include <QDialog>
#include <QString>

class QHeaderView;
class QListWidget;

namespace twk {

QString ColumnsToString(QHeaderView& Header);
// False (with nothing applied) when the text does not parse or its count differs; the parse
// error is logged as "ERROR vst_ColumnsFromString: ...".
bool ColumnsFromString(QHeaderView& Header, const QString& Text);
void SaveColumns(QHeaderView& Header, const char* ValueName);
void RestoreColumns(QHeaderView& Header, const char* ValueName);

// "Select Columns": a check box per column; at OK the checked ones show. The column at index 1
// (the name) always shows.
class TColumnsDlg : public QDialog {
  Q_OBJECT
public:
  explicit TColumnsDlg(QHeaderView& Header, QWidget* Parent = nullptr);
  // Applies the choice to the header (what OK does).
  void Apply();
  QListWidget* List() const { return FList; }

private:
  QHeaderView& FHeader;
  QListWidget* FList;
};

}  // namespace twk
