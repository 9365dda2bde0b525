/*
 * A calibration page that is its own owning page; elements go into an inner widget set in from its
 * edges, and each resize moves that widget and tells the view to lay them out again.
 */
#include "kvcalibrationtab.h"

#include <QResizeEvent>

kvcalibrationtab::kvcalibrationtab(QueryManager *host, QWidget *tabWidget, int units)
    : kvcalibrationelement(host, tabWidget, QString(), QString()), m_units(units), inner(new QWidget(this))
{
    setOwningPage(this);
    inner->show();
}

QWidget *kvcalibrationtab::container()
{
    return inner;
}

int kvcalibrationtab::pageWidth() const
{
    // For a page 1000 pixels wide, the layout width is 960.
    return int(width() * 0.96);
}

int kvcalibrationtab::pageHeight() const
{
    return int(height() * 0.96);
}

void kvcalibrationtab::resizeEvent(QResizeEvent *event)
{
    kvcalibrationelement::resizeEvent(event);
    const int W = event->size().width();
    const int H = event->size().height();
    inner->setGeometry(int(W * 0.02), int(H * 0.02), int(W * 0.98), int(H * 0.98));
    emit pageResized();
}
