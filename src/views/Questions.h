// The OK/Cancel question a view asks before it deletes or duplicates something.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <functional>

namespace twk {

// Answers a question for the user: tests, and callers that asked already, pass it to a view.
using TConfirm = std::function<bool(const QString& Question)>;

// True when the user (or Confirm, where given) agrees: a warning box with OK and Cancel.
inline bool AskOkCancel(QWidget* Parent, const QString& Title, const QString& Question, const TConfirm& Confirm) {
  if (Confirm) return Confirm(Question);
  return QMessageBox::warning(Parent, Title, Question, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

}  // namespace twk
