// The window an import shows while it reads a store and merges it into the collection: the
// bookmark and folder at hand, a progress bar and Cancel. It keeps the program responsive by
// processing window events between two steps. Entries of the store that cannot be read are
// gathered and shown together when the import is over, rather than one message box each.
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>

#include "import/SyncEngine.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace twk {

class TSyncProgressWindow : public QWidget, public TSyncProgress {
  Q_OBJECT
public:
  explicit TSyncProgressWindow(QWidget* Parent = nullptr);
  ~TSyncProgressWindow() override;

  // The engine whose Cancel the button presses.
  void SetEngine(TSyncEngine* Engine) { FEngine = Engine; }

  void ShowProgress() override;
  void CloseProgress() override;
  void SetCaption(const std::string& Caption) override;
  void SetProgress(int Position, int Min, int Max) override;
  void SetCurrentBookmark(const std::string& Name) override;
  void SetCurrentFolder(const std::string& Path) override;
  void ProcessMessages() override;
  void ShowError(const std::string& Message) override;

  // The errors gathered since the last call.
  QStringList TakeErrors();

  QPushButton* CancelButton() const { return FCancel; }
  QProgressBar* ProgressBar() const { return FBar; }
  QLineEdit* BookmarkField() const { return FBookmark; }
  QLineEdit* FolderField() const { return FFolder; }

private:
  TSyncEngine* FEngine = nullptr;
  QLineEdit* FBookmark = nullptr;
  QLineEdit* FFolder = nullptr;
  QProgressBar* FBar = nullptr;
  QPushButton* FCancel = nullptr;
  QStringList FErrors;
  QElapsedTimer FSincePump;
};

}  // namespace twk
