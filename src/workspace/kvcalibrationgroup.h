#pragma once

#include "kvcalibrationelement.h"

class QGroupBox;

// A titled, optionally checkable frame that holds other elements; saved under its name with
// 1 or 0 when checkable. GUI thread; owned by its page container.
class kvcalibrationgroup : public kvcalibrationelement
{
    Q_OBJECT

  public:
    kvcalibrationgroup(QueryManager *host, QWidget *parent, const QString &title, const QString &name,
                       const QString &geometry, const QString &properties);

    QString name() const override;
    void setValue(const ParameterValue &record) override;
    void getValue(ParameterValue &record) override;
    void resize(int pageWidth, int scaledPageHeight) override;
    using kvcalibrationelement::resize;
    QWidget *container() override;

    QGroupBox *groupBox() const { return box; }

  public slots:
    void setElementEnabled();
    void setElementDisabled();
    void onValueChanged(bool value);

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    QGroupBox *box;
    const QString m_name;
};
