#pragma once

#include <QByteArray>
#include <QDialog>
#include <QImage>

#include <memory>

class QueryManager;

namespace Ui {
class imageloader_dlg;
}

// The printer logo loader: converts a picture into the tachograph's logo bitmap, previews it,
// inverts it on request and queues its upload (firmware kind 4) on the current device.
// The logo bytes go to the main window through QueryManager::setLogoImage, which keeps them
// for the upload. GUI thread only; the main window owns the dialog (Qt parent).
class imageloader_dlg final : public QDialog
{
    Q_OBJECT

  public:
    // manager: the main window's query manager (may be null in tests); parent: the main
    // window, whose height sets the dialog's size and which parents the file dialog.
    explicit imageloader_dlg(QueryManager *manager, QWidget *parent = nullptr);
    ~imageloader_dlg() override;
    Q_DISABLE_COPY_MOVE(imageloader_dlg)

    // Converts a picture file; a file that is not a picture shows a file-loading error.
    // Returns whether a logo was made. chooseLogo calls it with the file the user picked.
    bool loadLogoFile(const QString &path);

    QByteArray logoBytes() const { return m_logoBytes; }
    QImage previewPicture() const { return m_preview; }
    bool mostlyDark() const { return m_mostlyDark; }

  public slots:
    void chooseLogo();
    void uploadLogo();
    void invertLogo();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void convertPicture(const QImage &picture);
    void paintLogo();

    std::unique_ptr<Ui::imageloader_dlg> ui;
    QueryManager *m_manager = nullptr; // not owned; outlives the dialog
    QWidget *m_window = nullptr;       // the main window (the parent), or null
    QImage m_preview;
    QByteArray m_logoBytes;
    bool m_mostlyDark = false;
};
