#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class calculatetyre;
}

// The tyre circumference calculator: L = pi x (y + 2x) from the two dimensions of the
// drawing, in millimetres. On OK the main window puts L on the page's "L_TyreCircumference"
// row (its calculatetyreHidden). GUI thread; owned by the main window (Qt parent).
class calculatetyre_dlg final : public QDialog
{
    Q_OBJECT

  public:
    explicit calculatetyre_dlg(QWidget *parent = nullptr);
    ~calculatetyre_dlg() override;
    Q_DISABLE_COPY_MOVE(calculatetyre_dlg)

    // The circumference for OK; -1 while there is none a VU can take (see X_changed).
    int circumference() const { return m_circumference; }
    Ui::calculatetyre *form() const { return ui.get(); }

  public slots:
    void X_changed(int value);
    void Y_changed(int value);

  private:
    void recalculate();

    std::unique_ptr<Ui::calculatetyre> ui;
    int m_circumference = 0;
};
