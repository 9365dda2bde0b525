#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

class Korvan;
class QPushButton;

namespace Ui {
class mainmenu;
}

// Page 0 of the main window: eight large picture buttons, one per screen. Each picture is
// drawn from an icon and the button's caption in the current language (retranslate). Owned
// by the main window's stacked widget; GUI thread only.
class mainmenu final : public QWidget
{
    Q_OBJECT

  public:
    explicit mainmenu(Korvan *window, QWidget *parent = nullptr);
    ~mainmenu() override;

    // Redraws the eight pictures with the current texts, at the icon size for an available
    // screen height of availableHeight.
    void retranslate(int availableHeight);

    // Enables or disables the three buttons that need a tachograph.
    void setDeviceButtonsEnabled(bool configure, bool firstTurnOn, bool calibration);

    QPushButton *button(const QString &objectName) const;

  public slots:
    void onConfigureClick();
    void onFirstClick();
    void onCalibrationClick();
    void onDocumentsClick();
    void onSettingClick();
    void onExitClick();
    void onUpdateClick();
    void onDBClick();
    void onCardClick();

  private:
    std::unique_ptr<Ui::mainmenu> m_ui;
    Korvan *m_window;
};
