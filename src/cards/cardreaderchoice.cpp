/*
 * Picks the reader for the next card read and stores it in the worker's readerName. With no reader
 * it warns and clears the name. When readerToTake names a reader, that reader is taken silently.
 * Otherwise the user picks from all reader names.
 */
#include "cardreaderchoice.h"

#include <QInputDialog>
#include <QMessageBox>

#include "cardreader_proc.h"
#include "languagetexts.h"
#include "smartcard.h"

bool chooseReader(cardreader_proc &worker, const SmartCardContext &context, QWidget *parent)
{
    const QList<SmartCardReaderState> states = context.readerStates();
    if (states.isEmpty()) {
        // Cleared so that no earlier choice stays set when no reader is attached.
        worker.readerName.clear();
        QMessageBox::warning(parent, translate(QStringLiteral("$CR_CHOOSE_ERROR_TITLE")),
                             translate(QStringLiteral("$CR_CHOOSE_ERROR_NOTFOUND")));
        return false;
    }
    const QString taken = readerToTake(states);
    if (!taken.isEmpty()) {
        worker.readerName = taken;
        return true;
    }
    QStringList readers;
    for (const SmartCardReaderState &state : states)
        readers.append(state.name);
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(parent, translate(QStringLiteral("$CR_CHOOSE_TITLE")),
                              translate(QStringLiteral("$CR_CHOOSE_LABEL")), readers, 0, false, &ok);
    // A cancelled dialog returns false and leaves readerName as it was.
    if (!ok || chosen.isEmpty())
        return false;
    worker.readerName = chosen;
    return true;
}
