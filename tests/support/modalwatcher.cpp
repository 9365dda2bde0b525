/*
 * Builds the watcher's polling: a 10 ms timer offers each active modal widget to the callback, and
 * in Once mode stops after the first one it takes.
 */
#include "modalwatcher.h"

#include <QApplication>
#include <QWidget>

ModalWatcher::ModalWatcher(std::function<bool(QObject *)> offer, Mode mode)
{
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this, offer = std::move(offer), mode] {
        QWidget *widget = QApplication::activeModalWidget();
        if (widget && offer(widget) && mode == Once)
            m_timer.stop();
    });
    m_timer.start();
}
