#pragma once

#include <QDialog>

#include <memory>

class QSpinBox;
class QueryManager;

namespace Ui {
class B6B7dialog;
}

// Sets up the speed outputs B6 and B7 with the vehicle's instruments: switches and constants
// go to the current device as soon as they change, a test speed is produced (by the adapter's
// impulse generator or by the VU itself) and the constants can be corrected in proportion to
// what the instrument shows. On OK the main window puts the settings on the page (its
// B6B7DialogHidden). GUI thread; owned by the main window (Qt parent).
class B6B7dialog final : public QDialog
{
    Q_OBJECT

  public:
    // manager: the main window's query manager: the page values (getValue), the direct
    // writes and the current device.
    explicit B6B7dialog(QueryManager *manager, QWidget *parent = nullptr);
    ~B6B7dialog() override;
    Q_DISABLE_COPY_MOVE(B6B7dialog)

    // The device's impulse output produces the test speed (a real VU behind an adapter with
    // hardware version 2 or more); otherwise the VU simulates the speed itself.
    bool drivesGenerator() const { return generatorTest; }
    bool b6On() const;
    bool b7On() const;
    int b6Constant() const;
    int b7Constant() const;
    Ui::B6B7dialog *form() const { return ui.get(); }

  public slots:
    void USEB6Changed(bool on);
    void USEB7Changed(bool on);
    void B6Changed(int value);
    void B7Changed(int value);
    void TestSpeedChanged(int value);
    void copyClicked();

  private:
    void write(int id, int type, qint64 value);
    void showPageConstant(QSpinBox *box, qint64 value);
    void markOutside(QSpinBox *box);
    void updateCopyEnabled();

    std::unique_ptr<Ui::B6B7dialog> ui;
    QueryManager *host = nullptr; // not owned; outlives the dialog
    int k = 0;
    bool hasB6Switch = false;
    bool generatorTest = false;
};
