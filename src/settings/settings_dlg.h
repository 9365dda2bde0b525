#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

struct AppSettings;
class database;
class QEvent;
class QLabel;

namespace Ui {
class settings_dlg;
}

// The settings screen: page 2 of the main window. It edits the main window's AppSettings in
// place only on "Save"; until then the fields, the masters table, the emblems and the account
// are working copies. Everything the screen cannot do itself (writing the settings file,
// rescanning ports, the account dialog, the update check, leaving the page) is asked of the
// main window through the signals below, in the order the main window must act on them.
//
// GUI thread only. The settings, the database and the images passed to refresh belong to the
// main window and must outlive this screen.
class settings_dlg final : public QWidget
{
    Q_OBJECT

  public:
    explicit settings_dlg(AppSettings &settings, QWidget *parent = nullptr);
    ~settings_dlg() override;
    Q_DISABLE_COPY_MOVE(settings_dlg)

    // Where the program is installed (a calibration folder inside it is refused) and where
    // the emblem files are kept. The database is told about a changed calibration folder
    // and re-indexes on request; it may be null (nothing is moved or indexed then).
    void setApplicationFolder(const QString &folder) { m_appFolder = folder; }
    void setConfigFolder(const QString &folder);
    void setDatabase(database *db) { m_database = db; }

    // The synchronisation group. The last synchronisation that ran to its end: time in seconds
    // since 1970 (0: none yet) and the files it could not transfer. While one runs, "Synchronise
    // now" waits for it.
    void setLastSync(qint64 time, int failed);
    void setSyncRunning(bool running);
    // Training for this run only (--training): the switch shows it on and cannot be changed
    // here, and Save keeps the stored setting as it is.
    void setTrainingRun(bool training);

    // The language codes the screen offers, in the order of its list.
    static QStringList languageCodes();

    // Fills the simple fields and switches from the settings.
    void loadFromMain();
    // Called when the page is opened: takes working copies of the two emblems, the account
    // and the masters.
    void refresh(const QImage &certImage, const QImage &stickerImage);
    // Applies the current language's texts.
    void retranslate();

    // The working copies (the main window reads them after emblemsSaved; tests).
    const QImage &certImage() const { return m_certImage; }
    const QImage &stickerImage() const { return m_stickerImage; }

    // The workshop number as stored: a decimal number from 0 to 9999 in four digits; any
    // other text (no number, negative, too large) gives "0000".
    static QString normalisedFbuNumber(const QString &text);

  signals:
    // Emitted by save(), in this order, each only when it applies.
    void rescanPortsRequested();                                            // "checkallcomports" is on
    void emblemsSaved(const QImage &certImage, const QImage &stickerImage); // images changed
    void accountSaved(const QString &email, const QString &token);          // for the sync client
    void writeSettingsRequested();                                          // write "config.cfg"
    // save() and exit() end with this: the main window shows the main menu.
    void backToMainMenu();

    void accountDialogRequested(const QString &email); // the main window runs it, then setAccount
    void syncNowRequested();                           // with the saved account
    void checkForUpdatesRequested();                   // not silent
    void firmwareFolderRequested();                    // the "hardware" link

  public slots:
    void addMaster();
    void delMaster();
    void findPrinter1();
    void findPrinter2();
    void setCalibrationFolder();
    void setCertImage();
    void setStickerImage();
    void save();
    void exit();
    void fbuNumberEdited();
    void delCertImage();
    void delStickerImage();
    void indexDatabse();
    void onDbloginddialogClicked();
    void checkForUpdates();
    void linkActivated(const QString &link);
    void syncNow();

  public:
    // The result of an accepted account dialog.
    void setAccount(const QString &email, const QString &token);

    // The decision of setCalibrationFolder once a folder has been chosen: true when it was
    // taken into the field (tests call it to skip the platform dialog).
    bool acceptCalibrationFolder(const QString &chosen);
    // The decision of setCertImage/setStickerImage once a file has been chosen.
    bool acceptImage(const QString &file, bool certificate);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void fitMastersColumn();
    // The texts and the button of the synchronisation group from the account, the last
    // synchronisation and whether one runs.
    void updateSyncGroup();
    void updateTrainingTexts();
    // A refused calibration folder: the reason in a box over the screen, without blocking.
    void showFolderProblem(const QString &text);
    void showPreview(QLabel *label, const QImage &image);
    void choosePrinter(bool certificate);
    void chooseImage(bool certificate);
    void deleteImage(bool certificate);

    std::unique_ptr<Ui::settings_dlg> ui;
    AppSettings &m_settings;
    database *m_database = nullptr;
    QString m_appFolder;
    QString m_configFolder;
    bool imagesChanged = false;
    QImage m_certImage;
    QImage m_stickerImage;
    QString email;
    QString token;
    qint64 m_lastSyncTime = 0;
    int m_lastSyncFailed = 0;
    bool m_syncRunning = false;
    bool m_trainingRun = false;
    QLabel *m_trainingFiles = nullptr; // under the training switch; owned by the form
};
