/*
 * Wraps a QGroupBox that fills the element and is handed out as container(), so child elements sit
 * inside the titled frame. The property texts decide at construction whether the box can be
 * checked and whether each toggle goes to the host as an event under the element's name. The value
 * is the checked state as 1 or 0, and both resize paths keep the box at the element's full size.
 */
#include "kvcalibrationgroup.h"

#include "languagetexts.h"
#include "parametervalue.h"
#include "querymanager.h"

#include <QGroupBox>
#include <QResizeEvent>

kvcalibrationgroup::kvcalibrationgroup(QueryManager *host, QWidget *parent, const QString &title,
                                       const QString &name, const QString &geometry,
                                       const QString &properties)
    : kvcalibrationelement(host, parent, geometry, properties), box(new QGroupBox(translate(title), this)),
      m_name(name)
{
    if (hasProperty(QStringLiteral("checkable")))
        box->setCheckable(true);
    if (hasProperty(QStringLiteral("emitevent")))
        connect(box, &QGroupBox::toggled, this, &kvcalibrationgroup::onValueChanged);
    box->show();
}

QString kvcalibrationgroup::name() const
{
    return m_name;
}

void kvcalibrationgroup::setValue(const ParameterValue &record)
{
    // Goes through the meta-object system, so with Qt's automatic connection a call from another
    // thread is queued to the box's thread; any nonzero value checks the box.
    QMetaObject::invokeMethod(box, "setChecked", Q_ARG(bool, record.value != 0));
}

void kvcalibrationgroup::getValue(ParameterValue &record)
{
    record.value = box->isChecked() ? 1 : 0;
}

void kvcalibrationgroup::resize(int pageWidth, int scaledPageHeight)
{
    kvcalibrationelement::resize(pageWidth, scaledPageHeight);
    box->setGeometry(0, 0, width(), height());
}

QWidget *kvcalibrationgroup::container()
{
    return box;
}

void kvcalibrationgroup::setElementEnabled()
{
    box->setEnabled(true);
    // The default palette undoes the grey title that setElementDisabled sets.
    box->setPalette(QPalette());
}

void kvcalibrationgroup::setElementDisabled()
{
    box->setEnabled(false);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::gray);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::gray);
    box->setPalette(palette);
}

void kvcalibrationgroup::onValueChanged(bool value)
{
    if (host)
        host->handleEvent(m_name, value ? 1 : 0, QString());
}

void kvcalibrationgroup::resizeEvent(QResizeEvent *event)
{
    kvcalibrationelement::resizeEvent(event);
    // Covers resizes that do not go through the page-based resize, such as a plain
    // QWidget::resize.
    box->setGeometry(0, 0, event->size().width(), event->size().height());
}
