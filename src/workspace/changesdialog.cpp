/*
 * Builds the confirmation shown before a Write. It holds an introductory label, a read-only
 * three-column table with one row per Change (label, value in the VU, new value), and Write and
 * Cancel buttons mapped to accept and reject. All texts come from translate() with the given keys.
 */
#include "changesdialog.h"

#include "languagetexts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

changesdialog::changesdialog(const QList<Change> &changes, QWidget *parent)
    : QDialog(parent), m_table(new QTableWidget(int(changes.size()), 3, this))
{
    setObjectName(QStringLiteral("changesdialog"));
    setWindowTitle(translate(QStringLiteral("$L_ConfirmWrite_title")));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(translate(QStringLiteral("$L_ConfirmWrite_text")), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_table->setHorizontalHeaderLabels({translate(QStringLiteral("$L_ConfirmWrite_row")),
                                        translate(QStringLiteral("$L_ConfirmWrite_vu")),
                                        translate(QStringLiteral("$L_ConfirmWrite_new"))});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // With the table unable to take focus, Enter reaches the default Write button and confirms.
    m_table->setFocusPolicy(Qt::NoFocus); // Enter goes to the Write button
    m_table->setWordWrap(false);
    for (int i = 0; i < changes.size(); ++i) {
        const Change &c = changes.at(i);
        // Same order as the header labels.
        const QString cells[] = {c.label, c.inVu, c.next};
        for (int column = 0; column < 3; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // Word wrap is off and the value columns size to their contents, so the tooltip still
            // shows a text cut off in the stretched label column.
            item->setToolTip(cells[column]);
            m_table->setItem(i, column, item);
        }
    }
    // The label column takes the remaining width.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(m_table);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *write =
        buttons->addButton(translate(QStringLiteral("$BUTTON_Write")), QDialogButtonBox::AcceptRole);
    buttons->addButton(translate(QStringLiteral("$L_Cancel")), QDialogButtonBox::RejectRole);
    write->setDefault(true);
    write->setAutoDefault(true);
    write->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Next, the height grows by 30 per row from 160 and is capped at 560. For example, 3 rows give
    // 250, and 14 or more rows give 560.
    layout->addWidget(buttons);

    // Readable at 1280 x 720: wide enough for long labels, tall enough for a dozen rows.
    resize(900, std::min(560, 160 + int(changes.size()) * 30));
}
