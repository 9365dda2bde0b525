#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "calibrationfile.h"
#include "databaserecords.h"

class QPrinter;
class database;
struct AppSettings;
struct WorkshopDetails;

namespace Ui {
class documents_dlg;
}

// What the order form needs from the window that owns it. Every member is optional except
// settings; the main window fills them with its own operations. All are called on the GUI
// thread.
struct DocumentsEnvironment
{
    AppSettings *settings = nullptr;     // the window's settings; outlive the form
    std::function<void()> writeSettings; // rewrite "config.cfg" after a change
    std::function<database *()> store;   // the local store, or null while there is none
    std::function<void()> requestSync;   // a saved document changed an index row
    std::function<QImage()> certificateEmblem;
    std::function<QImage()> stickerEmblem;
    // Training mode (the emulated tachograph): orders issued then are not counted. Without
    // it the setting "emulationmode" decides.
    std::function<bool()> trainingMode;
    // The customer templates dialog, modal: the chosen template, or nothing when cancelled.
    std::function<std::optional<customerrecord>(QWidget *parent)> chooseCustomer;
};

// The order form: the order, customer, vehicle, tachograph and calibration data of one
// calibration file, edited, saved back to the file and to the calibration index, and printed
// as the calibration certificate and the installation sticker. Every field's object name is
// the calibration-file key it shows.
//
// Created once by the main window (its parent) and lives with it; GUI thread only.
class documents_dlg final : public QWidget
{
    Q_OBJECT

  public:
    explicit documents_dlg(DocumentsEnvironment environment, QWidget *parent = nullptr);
    ~documents_dlg() override;
    Q_DISABLE_COPY_MOVE(documents_dlg)

    // Reads path into the document (clearing newOrder) and fills the form. A file that
    // cannot be read, or whose content ends before its end marker, is shown (defaults, or
    // what could be read) but does not become the current file, so that leaving the form
    // never writes over it.
    void openDocument(const QString &path);
    // Forgets the current document without writing it: an empty form, no current file.
    void closeDocument();
    // Prepares the master and responsible lists, sets returnToList, and sets newOrder when
    // newOrder is true (false leaves it). Called right after the page is shown.
    void prepareDocument(bool returnToList, bool newOrder);

    // Document to widgets, with every default of an empty or partial file.
    void fillForm();
    // Widgets to document.
    void collectForm();
    // Collects the form and, for a non-empty path, writes the document there, updates its
    // index row and, after a calibration, the last order number. False when nothing was
    // written.
    bool saveDocument(const QString &path);

    const calibrationfile &document() const { return m_document; }
    QString currentFile() const { return m_path; }
    bool returnToList() const { return m_returnToList; }
    bool newOrder() const { return m_newOrder; }

    // Points printer at the printer called wanted; when there is none of that name, at the
    // system's default printer, else at a PDF file pdfPath. A sticker printer that is not the
    // named one gets a label-shaped page. Returns the text that names the target in the
    // preview.
    static QString choosePrinter(QPrinter &printer, const QString &wanted, bool sticker,
                                 const QString &pdfPath);

    // The workshop data printed on the documents, from the settings and emblems.
    WorkshopDetails workshopDetails() const;

  signals:
    // "Back": the owner shows the calibrations list (refreshed) when toList is set, else the
    // main menu.
    void exitRequested(bool toList);

  public slots:
    void onLoad();
    void onClear();
    void onExit();
    void onSticker();
    void onCert();
    void onSave();
    void onSaveCompany();
    void onListCompany();
    void onOrderIncrement();
    void paintRequested_Certificate(QPrinter *printer);
    void paintRequested_Label(QPrinter *printer);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void prepareLists();
    void openPreview(bool sticker);
    bool trainingMode() const;
    QString calibrationFolder() const;

    std::unique_ptr<Ui::documents_dlg> m_ui;
    DocumentsEnvironment m_env;
    calibrationfile m_document;
    QString m_path;
    bool m_returnToList = false;
    bool m_newOrder = false;
};
