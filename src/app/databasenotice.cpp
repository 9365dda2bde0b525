/*
 * Builds the translated warning texts about the calibration database and shows them in a message
 * box. openText picks a language-file key from the open report's problem and fills its
 * placeholders with paths in native separators and the cause. For access problems, accessText adds
 * a second paragraph naming the blocking file, journal, folder or read-only medium. The resulting
 * string goes to show, which opens a warning that returns at once and deletes itself when closed.
 */
#include "databasenotice.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include "languagetexts.h"

namespace databasenotice {

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Who owns what stands in the way, with which permissions, and what to do about it.
QString accessText(const database::AccessDetail &access)
{
    // Unknown adds nothing. The three owner/permission cases share the four-placeholder arg call
    // below, while a read-only medium names only the path.
    QString key;
    switch (access.block) {
    case database::AccessBlock::Unknown:
        return {};
    case database::AccessBlock::File:
        key = QStringLiteral("$MSG_DB_AccessFile");
        break;
    case database::AccessBlock::Journal:
        key = QStringLiteral("$MSG_DB_AccessJournal");
        break;
    case database::AccessBlock::Folder:
        key = QStringLiteral("$MSG_DB_AccessFolder");
        break;
    case database::AccessBlock::ReadOnlyMedium:
        return QStringLiteral("\n\n") +
               translate(QStringLiteral("$MSG_DB_AccessMedium")).arg(native(access.path));
    }
    // The blank line sets this paragraph apart from the main message it is appended to.
    return QStringLiteral("\n\n") +
           translate(key).arg(native(access.path), access.owner, access.mode, access.user);
}

} // namespace

QString openText(const database::OpenReport &report)
{
    switch (report.problem) {
    case database::OpenProblem::None:
        return {};
    case database::OpenProblem::Recovered:
        return translate(QStringLiteral("$MSG_DB_Recovered"))
            .arg(native(report.file), report.cause, native(report.keptFile), QString::number(report.indexed));
    case database::OpenProblem::NotReplaced:
        // When the report kept a copy of the file, the copy's path is named; otherwise the
        // database file itself is.
        return translate(QStringLiteral("$MSG_DB_NotReplaced"))
            .arg(native(report.keptFile.isEmpty() ? report.file : report.keptFile), report.cause);
    case database::OpenProblem::NoAccess:
        return translate(QStringLiteral("$MSG_DB_NoAccess")).arg(native(report.file), report.cause) +
               accessText(report.access);
    case database::OpenProblem::Unwritable:
        return translate(QStringLiteral("$MSG_DB_Unwritable")).arg(native(report.file), report.cause) +
               accessText(report.access);
    case database::OpenProblem::Busy:
        return translate(QStringLiteral("$MSG_DB_Busy")).arg(native(report.file), report.cause);
    }
    return {};
}

QString listNotUpdatedText(bool busy)
{
    return translate(busy ? QStringLiteral("$MSG_DB_ListNotUpdatedBusy")
                          : QStringLiteral("$MSG_DB_ListNotUpdated"));
}

QMessageBox *show(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, translate(QStringLiteral("$MSG_DB_Title")), text,
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("databaseMessage"));
    // The box frees itself when closed, so the returned pointer is valid only until then and the
    // caller must not delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Application-modal, yet opened with show() rather than exec(), so the caller carries on at
    // once.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}

} // namespace databasenotice
