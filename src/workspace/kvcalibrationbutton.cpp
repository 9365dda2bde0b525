/*
 * Wraps a QPushButton that fills the element and passes clicks to the host as events carrying the
 * element's name. When the button is checkable, its checked state is the element's value: setValue
 * sets it from a record, and a click updates it before the event is sent.
 */
#include "kvcalibrationbutton.h"

#include "languagetexts.h"
#include "parametervalue.h"
#include "querymanager.h"

#include <QIcon>
#include <QPushButton>

kvcalibrationbutton::kvcalibrationbutton(QueryManager *host, QWidget *parent, const QString &name,
                                         const QString &title, const QString &geometry,
                                         const QString &properties)
    : kvcalibrationelement(host, parent, geometry, properties),
      button(new QPushButton(translate(title), this)), m_eventName(name)
{
    button->setFocusPolicy(Qt::NoFocus);
    if (hasProperty(QStringLiteral("icon")))
        button->setIcon(QIcon(QStringLiteral(":/data/") + propertyValue(QStringLiteral("icon"))));
    if (hasProperty(QStringLiteral("checkable")))
        button->setCheckable(true);
    connect(button, &QPushButton::clicked, this, &kvcalibrationbutton::clicked);
    button->show();
}

void kvcalibrationbutton::setValue(const ParameterValue &record)
{
    // setChecked emits no clicked signal, so loading a value sends no event to the host.
    QMetaObject::invokeMethod(button, "setChecked", Q_ARG(bool, record.value != 0));
    value = int(record.value);
}

void kvcalibrationbutton::getValue(ParameterValue &record)
{
    record.value = value;
}

void kvcalibrationbutton::resize(int pageWidth, int scaledPageHeight)
{
    kvcalibrationelement::resize(pageWidth, scaledPageHeight);
    button->setGeometry(0, 0, width(), height());
    // The icon takes 85% of the element in each direction, so a 100 by 40 element gets an 85 by 34
    // icon.
    button->setIconSize(QSize(int(width() * 0.85), int(height() * 0.85)));
}

void kvcalibrationbutton::clicked()
{
    // A plain button always reports 0 and leaves value as it was.
    int flag = 0;
    if (button->isCheckable()) {
        value = button->isChecked() ? 1 : 0;
        flag = value;
    }
    if (host)
        host->handleEvent(m_eventName, flag, QString());
}

void kvcalibrationbutton::setElementEnabled()
{
    button->setEnabled(true);
}

void kvcalibrationbutton::setElementDisabled()
{
    button->setEnabled(false);
}

void kvcalibrationbutton::loadImage(QString file)
{
    button->setIcon(QIcon(QStringLiteral(":/data/") + file));
}
