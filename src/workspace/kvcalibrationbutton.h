#pragma once

#include "kvcalibrationelement.h"

class QPushButton;

// A push button on a calibration page that sends its name as an event to the script (with its
// on/off state when checkable). Not saved (no name()). GUI thread; owned by its page container.
class kvcalibrationbutton : public kvcalibrationelement
{
    Q_OBJECT

  public:
    kvcalibrationbutton(QueryManager *host, QWidget *parent, const QString &name, const QString &title,
                        const QString &geometry, const QString &properties);

    void setValue(const ParameterValue &record) override;
    void getValue(ParameterValue &record) override;
    void resize(int pageWidth, int scaledPageHeight) override;
    using kvcalibrationelement::resize;

    QPushButton *pushButton() const { return button; }
    QString eventName() const { return m_eventName; }

  public slots:
    void clicked();
    void setElementEnabled();
    void setElementDisabled();
    void loadImage(QString file);

  private:
    QPushButton *button;
    const QString m_eventName;
    int value = 0;
};
