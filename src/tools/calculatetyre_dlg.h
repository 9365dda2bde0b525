#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class calculatetyre;
}

// The tyre circumference calculator: L = pi x (y + 2x) from the tyre's section height x and
// its rim diameter y, in millimetres (decimals as the master's locale writes them, or with a
// point as the tyre's papers do). On OK the main window puts L on the page's
// "L_TyreCircumference" row (its calculatetyreHidden). GUI thread; owned by the main window
// (Qt parent).
class calculatetyre_dlg final : public QDialog
{
    Q_OBJECT

  public:
    // The range of a tyre L may describe at all; a larger or smaller result is a typing error
    // (a lost decimal separator makes 571.5 into 5715).
    static constexpr qint64 PlausibleMin = 1000;
    static constexpr qint64 PlausibleMax = 5000;

    explicit calculatetyre_dlg(QWidget *parent = nullptr);
    ~calculatetyre_dlg() override;
    Q_DISABLE_COPY_MOVE(calculatetyre_dlg)

    // The range the dictionary gives the circumference parameter (default: what 16 bits hold).
    void setParameterRange(qint64 min, qint64 max);
    // The circumference for OK; -1 while there is none a VU can take (see recalculate).
    int circumference() const { return m_circumference; }
    Ui::calculatetyre *form() const { return ui.get(); }

  public slots:
    void X_changed(double value);
    void Y_changed(double value);

  private:
    void recalculate();

    std::unique_ptr<Ui::calculatetyre> ui;
    qint64 m_parameterMin = 0;
    qint64 m_parameterMax = 65535;
    int m_circumference = -1;
};
