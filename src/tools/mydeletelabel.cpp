/*
 * Shows a delete picture for one table line and, when the left button is released inside it, asks
 * the owning dialog to delete the row number the label holds at that moment, on a later pass of
 * the event loop.
 */
#include "mydeletelabel.h"

#include <QMouseEvent>
#include <QPixmap>

#include "cst_measuredlg.h"

MyDeleteLabel::MyDeleteLabel(CST_MeasureDlg *dialog, int row, int side, QWidget *parent)
    : QLabel(parent), m_dialog(dialog), m_row(row)
{
    setAlignment(Qt::AlignCenter);
    const QPixmap picture(QStringLiteral(":/data/images/removeclb.png"));
    // A missing resource or a side of zero or less leaves the label without a picture, but it
    // still reacts to clicks.
    if (!picture.isNull() && side > 0)
        setPixmap(picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    setCursor(Qt::PointingHandCursor);
}

void MyDeleteLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // Queued: removing the line deletes this label, which is still inside its own event.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        QMetaObject::invokeMethod(
            m_dialog, [dialog = m_dialog, row = m_row] { dialog->deleteRow(row); }, Qt::QueuedConnection);
}
