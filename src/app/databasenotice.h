#pragma once

#include <QString>

#include "database.h"

class QMessageBox;
class QWidget;

// What the user is told about the calibration database: once at start when the file was
// damaged, read-only or held by another program, and after a save whose list row could not
// be written. Texts come from the language files; GUI thread.
namespace databasenotice {

// The start-up message for what opening found; empty when there is nothing to say.
QString openText(const database::OpenReport &report);
// The line added to the message after a save whose calibration file was written but whose
// list row was not.
QString listNotUpdatedText(bool busy);
// A warning box with an OK button, shown without blocking (application-modal) and deleted
// when closed. Object name "databaseMessage".
QMessageBox *show(QWidget *parent, const QString &text);

} // namespace databasenotice
