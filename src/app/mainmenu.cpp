/*
 * Builds the main menu page, a grid of eight buttons listed in one table. The constructor styles
 * each button and connects seven clicks to wrappers that pass them to the same-named Korvan slots.
 * Exit instead closes the window. The constructor sets no icons: retranslate renders each icon
 * with its translated caption drawn in, so it must run before the menu shows pictures, and again
 * after a language change. setDeviceButtonsEnabled lets the window enable or disable the three
 * device buttons.
 */
#include "mainmenu.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>

#include "korvan.h"
#include "languagetexts.h"
#include "menuicon.h"
#include "screenmetrics.h"
#include "ui_mainmenu.h"

namespace {

// One button: its object name in the form, the resource path of its picture, and the translation
// key of its caption.
struct MenuEntry
{
    const char *button;
    const char *icon;
    const char *caption;
};

// Each button name must match a child of the form, because the style and icon calls use the found
// button without a null check.
constexpr MenuEntry Entries[] = {
    {"configure", ":/data/images/configuration.png", "$BUTTON_configure"},
    {"first_turnon", ":/data/images/firstturnon.png", "$BUTTON_first_turnon"},
    {"calibration", ":/data/images/calibration.png", "$BUTTON_calibration"},
    {"cardinfo", ":/data/images/cardinfo.png", "$BUTTON_cardinfo"},
    {"database", ":/data/images/database.png", "$BUTTON_database"},
    {"documents", ":/data/images/documents.png", "$BUTTON_documents"},
    {"settings", ":/data/images/settings.png", "$BUTTON_settings"},
    {"exit", ":/data/images/exit_mm.png", "$BUTTON_mm_exit"},
};

// White tiles on the light window background, an orange edge under the pointer.
const char *ButtonStyle = "QPushButton { background: white; border: 1px solid #d5d8dc; border-radius: 8px; }"
                          "QPushButton:hover { border: 2px solid #f47321; }"
                          "QPushButton:pressed { background: #fde3d2; }"
                          "QPushButton:disabled { background: #f2f3f4; border: 1px solid #e3e5e8; }";

} // namespace

mainmenu::mainmenu(Korvan *window, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::mainmenu>()), m_window(window)
{
    // setupUi must come first: the lookups below find the buttons it creates by their object
    // names.
    m_ui->setupUi(this);
    for (const MenuEntry &entry : Entries)
        button(QLatin1String(entry.button))->setStyleSheet(QLatin1String(ButtonStyle));

    connect(m_ui->configure, &QPushButton::clicked, this, &mainmenu::onConfigureClick);
    connect(m_ui->first_turnon, &QPushButton::clicked, this, &mainmenu::onFirstClick);
    connect(m_ui->calibration, &QPushButton::clicked, this, &mainmenu::onCalibrationClick);
    connect(m_ui->documents, &QPushButton::clicked, this, &mainmenu::onDocumentsClick);
    connect(m_ui->settings, &QPushButton::clicked, this, &mainmenu::onSettingClick);
    connect(m_ui->exit, &QPushButton::clicked, this, &mainmenu::onExitClick);
    connect(m_ui->database, &QPushButton::clicked, this, &mainmenu::onDBClick);
    connect(m_ui->cardinfo, &QPushButton::clicked, this, &mainmenu::onCardClick);
}

mainmenu::~mainmenu() = default;

QPushButton *mainmenu::button(const QString &objectName) const
{
    // Searches every descendant, not only direct children; the result is null when no button has
    // that name.
    return findChild<QPushButton *>(objectName);
}

void mainmenu::retranslate(int availableHeight)
{
    // The icon is a square of s by s pixels, where s comes from menuIconSize and the height the
    // caller passes in.
    const int s = menuIconSize(availableHeight);
    for (const MenuEntry &entry : Entries) {
        QPushButton *target = button(QLatin1String(entry.button));
        const QImage icon(QLatin1String(entry.icon));
        // The caption is drawn into the picture itself, in the application font set at start-up.
        const QImage picture =
            renderMenuIcon(icon, translate(QLatin1String(entry.caption)), QApplication::font());
        target->setIcon(QIcon(QPixmap::fromImage(picture)));
        target->setIconSize(QSize(s, s));
    }
}

// Only these three buttons change; the others keep their state.
void mainmenu::setDeviceButtonsEnabled(bool configure, bool firstTurnOn, bool calibration)
{
    m_ui->configure->setEnabled(configure);
    m_ui->first_turnon->setEnabled(firstTurnOn);
    m_ui->calibration->setEnabled(calibration);
}

void mainmenu::onConfigureClick()
{
    m_window->onConfigureClick();
}
void mainmenu::onFirstClick()
{
    m_window->onFirstClick();
}
void mainmenu::onCalibrationClick()
{
    m_window->onCalibrationClick();
}
void mainmenu::onDocumentsClick()
{
    m_window->onDocumentsClick();
}
void mainmenu::onSettingClick()
{
    m_window->onSettingClick();
}
void mainmenu::onExitClick()
{
    // Goes through close, so the window's closeEvent decides whether the program ends.
    m_window->close();
}
void mainmenu::onUpdateClick() {}
void mainmenu::onDBClick()
{
    m_window->onDBClick();
}
void mainmenu::onCardClick()
{
    m_window->onCardClick();
}
