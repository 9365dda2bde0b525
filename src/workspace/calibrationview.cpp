/*
 * Builds and drives a calibration form from calls that may come from any thread. The building
 * calls (initInterface, addPage, the add* calls) and getValue run synchronously on the GUI thread
 * through callOnGuiThread and give up after a time-out. Value and state setters are handed to
 * ThreadPost::run. initInterface must come first: it picks mode 0 (one frame) or mode 1 (tabs,
 * then addPage). Created elements are returned as void* handles and checked against m_pages and
 * m_elements before use; byName serves lookups by name. layoutFor sizes every element from the
 * page size and its page units, and places the button row and progress bar. Job status reports,
 * the exit button and timed blocks switch the busy state.
 */
#include "calibrationview.h"

#include "changesdialog.h"
#include "devicetexts.h"
#include "kvcalibrationbutton.h"
#include "kvcalibrationelement.h"
#include "kvcalibrationgroup.h"
#include "kvcalibrationimpulsedata.h"
#include "kvcalibrationrow.h"
#include "kvcalibrationtab.h"
#include "languagetexts.h"
#include "log.h"
#include "parametervalue.h"
#include "querymanager.h"
#include "tabwidget.h"
#include "tachosocket.h"
#include "threadpost.h"

#include <QFontInfo>
#include <QFrame>
#include <QIcon>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// A call handed to the GUI thread by a thread that waits for it. The caller may give up
// (time-out); from then on the work never runs, so it may refer to the caller's stack.
// Standard primitives, so that ThreadSanitizer sees that what the GUI thread wrote is
// published to the caller.
struct CrossThreadCall
{
    std::mutex lock;
    std::condition_variable finished;
    // Set by the waiting thread, under the lock, when its wait times out; the posted work checks
    // it under the same lock and returns without running.
    bool abandoned = false;
    // Set by the GUI thread once the work has run; it is the predicate of the caller's wait.
    bool done = false;
};

} // namespace

calibrationview::calibrationview(QueryManager *host, QWidget *parent)
    : QWidget(parent), host(host), m_writeButton(new QPushButton(this)), m_exitButton(new QPushButton(this)),
      m_saveButton(new QPushButton(this)), m_loadButton(new QPushButton(this)),
      m_updateButton(new QPushButton(this)), progress(new QProgressBar(this)), blockTimer(new QTimer(this))
{
    m_guiThread = new ThreadPost(this);
    m_writeButton->setIcon(QIcon(QStringLiteral(":/data/images/upload.png")));
    m_exitButton->setIcon(QIcon(QStringLiteral(":/data/images/exit.png")));
    m_saveButton->setIcon(QIcon(QStringLiteral(":/data/images/save.png")));
    m_loadButton->setIcon(QIcon(QStringLiteral(":/data/images/open.png")));
    m_updateButton->setIcon(QIcon(QStringLiteral(":/data/images/update.png")));
    // These sizes are overwritten by the first layoutFor, which sizes icons at 8% of the height.
    for (QPushButton *b : {m_writeButton, m_saveButton, m_loadButton, m_updateButton})
        b->setIconSize(QSize(48, 48));
    m_exitButton->setIconSize(QSize(42, 42));
    // Called after the buttons exist, because it sets their texts.
    retranslate();

    // 0–1000 matches the range that setJobStatus clamps progress reports to.
    progress->setRange(0, 1000);
    progress->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    progress->hide();

    // One start gives one timeout, so a timed block ends once, in unlockTimedOut.
    blockTimer->setSingleShot(true);

    connect(m_writeButton, &QPushButton::clicked, this, &calibrationview::onWriteClicked);
    connect(m_exitButton, &QPushButton::clicked, this, &calibrationview::onExitClicked);
    connect(m_saveButton, &QPushButton::clicked, this, &calibrationview::onSaveClicked);
    connect(m_loadButton, &QPushButton::clicked, this, &calibrationview::onLoadClicked);
    connect(m_updateButton, &QPushButton::clicked, this, &calibrationview::onUpdateClicked);
    connect(blockTimer, &QTimer::timeout, this, &calibrationview::unlockTimedOut);
}

calibrationview::~calibrationview() = default;

bool calibrationview::callOnGuiThread(const std::function<void()> &work)
{
    // On the GUI thread the work runs directly; posting it and waiting would block the event loop
    // that has to run it.
    if (QThread::currentThread() == thread()) {
        work();
        return true;
    }
    // Shared ownership keeps the state alive for whichever side finishes last, the GUI thread or a
    // caller that gave up.
    auto call = std::make_shared<CrossThreadCall>();
    // work is captured by reference and is only called if abandoned is still false, that is, while
    // the caller is still waiting.
    m_guiThread->post([call, &work] {
        // The lock is held while the work runs: a caller whose time runs out meanwhile
        // waits for it to end instead of leaving it with a dangling stack.
        const std::lock_guard locker(call->lock);
        if (call->abandoned)
            return;
        work();
        call->done = true;
        call->finished.notify_one();
    });
    // If the work finished before this lock was taken, the predicate sees done at once and the
    // wait returns true without blocking.
    std::unique_lock locker(call->lock);
    if (call->finished.wait_for(locker, std::chrono::milliseconds(CrossThreadTimeoutMs),
                                [&call] { return call->done; }))
        return true;
    // Still under the lock, so the posted work has either run completely already or will see
    // abandoned and skip.
    call->abandoned = true;
    log(LogError, "Calibration view: the GUI thread did not answer within %d ms\n", CrossThreadTimeoutMs);
    return false;
}

// ---- building -------------------------------------------------------------------------

void calibrationview::initInterface(int mode)
{
    callOnGuiThread([this, mode] {
        clear();
        // QWidget:: is used because this class's own setEnabled(QByteArray, int) hides the base
        // version.
        if (blockTimer->isActive()) {
            // A block that is replaced by a new layout must not leave the view disabled.
            blockTimer->stop();
            QWidget::setEnabled(true);
        }
        // With no job recorded, late progress reports from a previous job are dropped by
        // setJobStatus.
        m_jobType = 0;
        m_mode = mode;
        if (mode == 0) {
            m_frame = new QFrame(this);
            m_frame->show();
        } else if (mode == 1) {
            m_tabs = new TabWidget(this);
            m_tabs->setTabPosition(QTabWidget::West);
            m_tabs->show();
            int pixelSize = m_tabs->font().pixelSize();
            // pixelSize() is -1 for a font set in points, so the rendered size is taken from
            // QFontInfo instead.
            if (pixelSize <= 0) // a font given in points
                pixelSize = QFontInfo(m_tabs->font()).pixelSize();
            // For example, a 16 px font gives int(20.8) = 20 px tabs.
            const int width = int(float(pixelSize) * 1.3f);
            m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { width: %1px; }").arg(width));
            // The page size depends on the current tab, so a tab switch needs a new layout.
            connect(m_tabs, &QTabWidget::currentChanged, this, &calibrationview::scheduleLayout);
            updateLayout();
        }
        // The kept device texts are cleared so that a new form does not show the previous device's
        // serial number or part numbers.
        vuSerialText.clear();
        vuSerialHex.clear();
        vuManufacturingText.clear();
        nkmPartNumber.clear();
        nkmRefNumber.clear();
        nkmManufacturerName.clear();
    });
}

void calibrationview::clear()
{
    callOnGuiThread([this] {
        // Elements are deleted later, not at once, so a call still running on one of them can
        // return first; the lists are emptied now, so old handles stop matching in knownElement.
        for (kvcalibrationelement *element : std::as_const(m_elements))
            element->deleteLater();
        m_elements.clear();
        m_pages.clear();
        byName.clear();
        if (m_frame) {
            m_frame->hide();
            m_frame->deleteLater();
            m_frame = nullptr;
        }
        if (m_tabs) {
            m_tabs->hide();
            m_tabs->deleteLater();
            m_tabs = nullptr;
        }
    });
}

void *calibrationview::addPage(QByteArray title, int units)
{
    // Stays null in mode 0, on an unknown mode, without tabs, or when the GUI thread did not
    // answer in time.
    kvcalibrationelement *page = nullptr;
    callOnGuiThread([&] {
        // units divides the page height in placeElement, so 0 or below is replaced rather than
        // kept.
        if (units <= 0) {
            log(LogError, "addPage: %d page units make no page; 100 used\n", units);
            units = 100;
        }
        if (m_mode == 1 && m_tabs) {
            auto *tab = new kvcalibrationtab(host, m_tabs, units);
            m_tabs->addTab(tab, translate(QString::fromUtf8(title)));
            connect(tab, &kvcalibrationtab::pageResized, this, &calibrationview::scheduleLayout);
            m_pages.append(tab);
            page = tab;
        } else if (m_mode == 0) {
            // In frame mode no page object exists; only the units are kept, and they apply to
            // every element.
            m_pageUnits = units;
        }
        updateLayout();
    });
    return page;
}

// Handles come back from scripts as void*; each one is compared by address with the live pages and
// elements before it is used, so a stale or foreign handle gives null.
kvcalibrationelement *calibrationview::knownElement(void *object) const
{
    if (!object)
        return nullptr;
    for (kvcalibrationelement *page : m_pages)
        if (page == object)
            return page;
    for (kvcalibrationelement *element : m_elements)
        if (element == object)
            return element;
    return nullptr;
}

bool calibrationview::containerFor(void *parent, QWidget *&container, kvcalibrationelement *&owningPage)
{
    kvcalibrationelement *parentElement = knownElement(parent);
    // An unknown non-null parent is logged and then treated like no parent, so the element still
    // lands on the frame or the first page.
    if (parent && !parentElement)
        log(LogError, "Calibration view: unknown parent object, element placed as if it had none\n");
    if (parentElement) {
        container = parentElement->container();
        owningPage = parentElement->owningPage();
        return true;
    }
    if (m_mode == 0 && m_frame) {
        container = m_frame;
        owningPage = nullptr;
        return true;
    }
    if (m_mode == 1 && !m_pages.isEmpty()) {
        // Tabbed layout without a parent: the element goes onto the first page.
        container = m_pages.first()->container();
        owningPage = m_pages.first();
        return true;
    }
    log(LogError, "Calibration view: no page to place an element on\n");
    return false;
}

void calibrationview::addElement(kvcalibrationelement *element, const QString &name,
                                 kvcalibrationelement *owningPage)
{
    // Only tab pages carry units, so the owning page matters only in mode 1.
    if (m_mode == 1)
        element->setOwningPage(owningPage);
    m_elements.append(element);
    // The first element registered under a name keeps it; later ones with the same name are laid
    // out but cannot be found by name.
    if (!byName.contains(name))
        byName.insert(name, element);
    placeElement(element);
}

void *calibrationview::addCalibrationLine(QByteArray kind, void *parent, int parameterId, QByteArray name,
                                          QByteArray label, QByteArray geometry, QByteArray properties)
{
    kvcalibrationelement *created = nullptr;
    callOnGuiThread([&] {
        QWidget *container = nullptr;
        kvcalibrationelement *owningPage = nullptr;
        if (!containerFor(parent, container, owningPage))
            return;
        // created stays null, and null is returned, when there is no container or the GUI thread
        // timed out.
        created = new kvcalibrationrow(host, container, QString::fromUtf8(kind), parameterId,
                                       QString::fromUtf8(name), QString::fromUtf8(label),
                                       QString::fromUtf8(geometry), QString::fromUtf8(properties));
        addElement(created, QString::fromUtf8(name), owningPage);
    });
    return created;
}

void *calibrationview::addButton(QByteArray name, void *parent, QByteArray title, QByteArray geometry,
                                 QByteArray properties)
{
    kvcalibrationelement *created = nullptr;
    callOnGuiThread([&] {
        QWidget *container = nullptr;
        kvcalibrationelement *owningPage = nullptr;
        if (!containerFor(parent, container, owningPage))
            return;
        created = new kvcalibrationbutton(host, container, QString::fromUtf8(name), QString::fromUtf8(title),
                                          QString::fromUtf8(geometry), QString::fromUtf8(properties));
        addElement(created, QString::fromUtf8(name), owningPage);
    });
    return created;
}

void *calibrationview::addGroup(QByteArray name, void *parent, QByteArray title, QByteArray geometry,
                                QByteArray properties)
{
    kvcalibrationelement *created = nullptr;
    callOnGuiThread([&] {
        QWidget *container = nullptr;
        kvcalibrationelement *owningPage = nullptr;
        if (!containerFor(parent, container, owningPage))
            return;
        created = new kvcalibrationgroup(host, container, QString::fromUtf8(title), QString::fromUtf8(name),
                                         QString::fromUtf8(geometry), QString::fromUtf8(properties));
        addElement(created, QString::fromUtf8(name), owningPage);
    });
    return created;
}

void *calibrationview::addImpulseData(QByteArray name, void *parent, QByteArray geometry,
                                      QByteArray properties)
{
    kvcalibrationelement *created = nullptr;
    callOnGuiThread([&] {
        QWidget *container = nullptr;
        kvcalibrationelement *owningPage = nullptr;
        if (!containerFor(parent, container, owningPage))
            return;
        // The name is used only to register the element in byName; the element itself is not given
        // it.
        created = new kvcalibrationimpulsedata(host, container, QString::fromUtf8(geometry),
                                               QString::fromUtf8(properties));
        addElement(created, QString::fromUtf8(name), owningPage);
    });
    return created;
}

// ---- layout ---------------------------------------------------------------------------

void calibrationview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The new size from the event is used, rather than the widget's current size.
    layoutFor(event->size().width(), event->size().height());
}

void calibrationview::updateLayout()
{
    layoutFor(width(), height());
}

void calibrationview::scheduleLayout()
{
    // Bursts of tab switches and page resizes are folded into one layout on the next turn of the
    // event loop.
    if (layoutScheduled)
        return;
    layoutScheduled = true;
    QTimer::singleShot(0, this, [this] {
        layoutScheduled = false;
        updateLayout();
    });
}

void calibrationview::placeElement(kvcalibrationelement *element)
{
    int units = m_pageUnits;
    if (m_mode == 1 && element->owningPage())
        units = static_cast<kvcalibrationtab *>(element->owningPage())->units();
    if (units <= 0)
        units = 100;
    // For example, a page 880 px high gives 880 px at 100 units and 440 px at 200 units; qint64
    // keeps the product from overflowing.
    element->resize(m_pageWidth, int(qint64(m_pageHeight) * 100 / units));
}

void calibrationview::layoutFor(int W, int H)
{
    m_pageWidth = W;
    m_pageHeight = H;
    // For example, with H = 1000 the page area starts at y 10 and is 890 high; the frame's
    // elements get 880 of it, and the button row starts at 900.
    const QRect pageArea(0, int(H * 0.01), W, int(H * 0.89));
    if (m_frame) {
        m_frame->setGeometry(pageArea);
        m_pageHeight = int(H * 0.88);
    }
    if (m_tabs) {
        m_tabs->setGeometry(pageArea);
        // In tab mode, elements are sized to the current tab's page rather than to the whole tab
        // widget.
        if (auto *tab = qobject_cast<kvcalibrationtab *>(m_tabs->currentWidget())) {
            m_pageWidth = tab->pageWidth();
            m_pageHeight = tab->pageHeight();
        } else {
            m_pageWidth = m_tabs->width();
            m_pageHeight = m_tabs->height();
        }
    }
    for (kvcalibrationelement *element : std::as_const(m_elements))
        placeElement(element);

    const int y = int(H * 0.9);
    const int bw = int(W * 0.14);
    const int bh = int(H * 0.09);
    m_loadButton->setGeometry(int(W * 0.35), y, bw, bh);
    m_updateButton->setGeometry(int(W * 0.55), y, bw, bh);
    // With W = 1000: load at 350 and update at 550; save at 200 and write at 700, or save at 700
    // if write is hidden; exit at 850; each 140 wide.
    if (!m_writeButton->isHidden()) {
        m_saveButton->setGeometry(int(W * 0.20), y, bw, bh);
        m_writeButton->setGeometry(int(W * 0.70), y, bw, bh);
    } else {
        m_saveButton->setGeometry(int(W * 0.70), y, bw, bh);
    }
    m_exitButton->setGeometry(int(W * 0.85), y, bw, bh);
    const int icon = int(H * 0.08);
    for (QPushButton *b : {m_writeButton, m_exitButton, m_saveButton, m_loadButton, m_updateButton})
        b->setIconSize(QSize(icon, icon));
    progress->setGeometry(int(W * 0.005), y, int(W * 0.19), bh);
}

// ---- values and element operations ----------------------------------------------------

kvcalibrationelement *calibrationview::element(const QString &name) const
{
    return byName.value(name, nullptr);
}

void calibrationview::setValue(const QString &name, const ParameterValue &record)
{
    m_guiThread->run([this, name, record] {
        // Device texts are kept before the element lookup, so they are updated even when no
        // element has that name.
        keepDeviceTexts(name, record);
        kvcalibrationelement *e = element(name);
        if (!e)
            return;
        if (name == QLatin1String("VUSerialNumber")) {
            // The serial number as the certificate prints it, not the raw 16 hex digits.
            ParameterValue shown = record;
            // Only the text is replaced; the rest of the record goes to the element unchanged.
            shown.text = vuSerialText;
            e->setValue(shown);
        } else {
            e->setValue(record);
        }
    });
}

void calibrationview::keepDeviceTexts(const QString &name, const ParameterValue &record)
{
    DeviceTexts texts{vuSerialText,  vuSerialHex,  vuManufacturingText,
                      nkmPartNumber, nkmRefNumber, nkmManufacturerName};
    // take reports whether the name was one of the device texts; only then are the possibly
    // changed copies written back.
    if (!texts.take(name, record))
        return;
    vuSerialText = texts.vuSerialText;
    vuSerialHex = texts.vuSerialHex;
    vuManufacturingText = texts.vuManufacturingText;
    nkmPartNumber = texts.nkmPartNumber;
    nkmRefNumber = texts.nkmRefNumber;
    nkmManufacturerName = texts.nkmManufacturerName;
}

bool calibrationview::getValue(const QString &name, ParameterValue &record)
{
    bool found = false;
    const bool answered = callOnGuiThread([&] {
        if (kvcalibrationelement *e = element(name)) {
            e->getValue(record);
            found = true;
        }
    });
    // False both when no element has the name and when the GUI thread did not answer; in either
    // case record was not filled by an element.
    return answered && found;
}

void calibrationview::invokeOnElement(const QString &name, const char *slot)
{
    kvcalibrationelement *e = element(name);
    if (!e)
        return;
    // Elements of kinds that lack the no-argument slot are skipped here, so a name that has no
    // such operation is ignored without a call to invokeMethod.
    if (e->metaObject()->indexOfSlot(
            QMetaObject::normalizedSignature((QByteArray(slot) + "()").constData())) < 0)
        return; // this kind of element has no such operation
    QMetaObject::invokeMethod(e, slot);
}

void calibrationview::setEnabled(QByteArray name, int flag)
{
    m_guiThread->run([this, name, flag] {
        // Any non-zero flag enables the element.
        invokeOnElement(QString::fromUtf8(name), flag ? "setElementEnabled" : "setElementDisabled");
    });
}

void calibrationview::setVisible(QByteArray name, int flag)
{
    m_guiThread->run([this, name, flag] {
        invokeOnElement(QString::fromUtf8(name), flag ? "setElementVisible" : "setElementHidden");
    });
}

void calibrationview::setMinMax(QByteArray name, int min, int max)
{
    // Elements without a setMinMax(int,int) slot are passed over.
    m_guiThread->run([this, name, min, max] {
        kvcalibrationelement *e = element(QString::fromUtf8(name));
        if (e && e->metaObject()->indexOfSlot("setMinMax(int,int)") >= 0)
            QMetaObject::invokeMethod(e, "setMinMax", Q_ARG(int, min), Q_ARG(int, max));
    });
}

void calibrationview::setStatusText(QByteArray) {}

void calibrationview::exportNkmCsv()
{
    m_guiThread->run([this] { emit exportNkmCsvRequested(); });
}

void calibrationview::confirmChanges(QByteArray list)
{
    m_guiThread->run([this, list] {
        QList<changesdialog::Change> changes;
        // Each line is "name TAB value TAB text", and lines with fewer than three fields are
        // dropped.
        for (const QByteArray &line : list.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() < 3)
                continue;
            const QString name = QString::fromUtf8(fields.at(0));
            const qint64 inVu = fields.at(1).toLongLong();
            // The text is everything after the second TAB, so TABs inside it survive:
            // "Speed\t90\t90 km/h" gives mid(9), which is "90 km/h".
            const QString inVuText =
                QString::fromUtf8(line.mid(fields.at(0).size() + fields.at(1).size() + 2));
            auto *row = qobject_cast<kvcalibrationrow *>(element(name));
            // A name that is not a row is still listed, with the value from the list and an empty
            // current value.
            if (!row) {
                changes.append({name, inVuText, QString()});
                continue;
            }
            ParameterValue now;
            row->getValue(now);
            changes.append({row->caption().isEmpty() ? name : row->caption(),
                            row->displayText(inVu, inVuText), row->displayText(now.value, now.text)});
        }
        if (m_changes) {
            // A list left open from before answers nothing: the script waits for the new one.
            disconnect(m_changes, nullptr, this, nullptr);
            m_changes->reject();
        }
        auto *dialog = new changesdialog(changes, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        m_changes = dialog;
        // The user's answer goes to the host as confirmWrite_yes or confirmWrite_no, once per
        // dialog.
        connect(dialog, &QDialog::finished, this, [this](int result) {
            if (host)
                host->handleEvent(result == QDialog::Accepted ? QStringLiteral("confirmWrite_yes")
                                                              : QStringLiteral("confirmWrite_no"),
                                  0, QString());
        });
        dialog->open();
    });
}

void calibrationview::setComboBoxEnumeration(QByteArray name, QByteArray enumeration)
{
    m_guiThread->run([this, name, enumeration] {
        if (auto *row = qobject_cast<kvcalibrationrow *>(element(QString::fromUtf8(name))))
            row->setEnumeration(QString::fromUtf8(enumeration));
    });
}

void calibrationview::loadElementImage(QByteArray name, QByteArray file)
{
    m_guiThread->run([this, name, file] {
        kvcalibrationelement *e = element(QString::fromUtf8(name));
        if (e && e->metaObject()->indexOfSlot("loadImage(QString)") >= 0)
            QMetaObject::invokeMethod(e, "loadImage", Q_ARG(QString, QString::fromUtf8(file)));
    });
}

void calibrationview::retranslate()
{
    m_writeButton->setText(translate(QStringLiteral("$BUTTON_Write")));
    m_exitButton->setText(translate(QStringLiteral("$BUTTON_Exit")));
    m_saveButton->setText(translate(QStringLiteral("$BUTTON_Save")));
    m_loadButton->setText(translate(QStringLiteral("$BUTTON_Load")));
    m_updateButton->setText(translate(QStringLiteral("$BUTTON_Update")));
}

// ---- jobs, buttons, blocking ----------------------------------------------------------

void calibrationview::setBusy(bool busy)
{
    // The exit button stays enabled, so a running write can still be cancelled through
    // onExitClicked.
    for (QPushButton *b : {m_saveButton, m_loadButton, m_writeButton, m_updateButton})
        b->setEnabled(!busy);
    if (m_frame)
        m_frame->setEnabled(!busy);
    if (m_tabs)
        m_tabs->setEnabled(!busy);
}

void calibrationview::endJobDisplay()
{
    m_jobType = 0;
    progress->hide();
    setBusy(false);
}

void calibrationview::setJobStatus(int jobtype, int status, int proc)
{
    m_guiThread->run([this, jobtype, status, proc] {
        if (jobtype == 0) {
            // Job type 0 ends the display whatever the status and progress.
            endJobDisplay();
            return;
        }
        if (jobtype != 1 && jobtype != 2)
            return;
        // When no job is shown, a running report with progress other than 0 belongs to a job that
        // has ended; a report with progress 0 starts a new one.
        if (m_jobType == 0 && status == 1 && proc != 0)
            return; // a late report of a job that already ended or was cancelled
        m_jobType = jobtype;
        if (status == 0) {
            // Status 0 ends the job by going through setJobStatus again with job type 0.
            setJobStatus(0, 0, 0);
            return;
        }
        progress->show();
        setBusy(true);
        progress->setValue(std::clamp(proc, 0, 1000));
    });
}

void calibrationview::setPageEnabled(void *page, int enabled)
{
    m_guiThread->run([this, page, enabled] {
        // Tabs can be switched only in tab mode and while the host is active; otherwise the call
        // does nothing.
        if (m_mode != 1 || !m_tabs || !host || !host->activeHost())
            return;
        kvcalibrationelement *tab = knownElement(page);
        const int index = tab ? m_tabs->indexOf(tab) : -1;
        if (index < 0)
            return;
        // Both the tab and the page widget itself are switched, so that the page's elements follow
        // as well.
        m_tabs->setTabEnabled(index, enabled != 0);
        tab->QWidget::setEnabled(enabled != 0);
    });
}

void calibrationview::onWriteClicked()
{
    if (host)
        host->handleEvent(QStringLiteral("startWrite"), 0, QString());
}

void calibrationview::onUpdateClicked()
{
    if (host)
        host->handleEvent(QStringLiteral("startRefresh"), 0, QString());
}

void calibrationview::onExitClicked()
{
    // While a timed block is running, exit does nothing.
    if (!isEnabled())
        return; // timed block
    // During a write job (type 2), exit cancels the write instead of leaving the form; during
    // other jobs it leaves as usual.
    if (m_jobType == 2) {
        m_jobType = 0;
        if (host) {
            if (TachoSocket *link = host->currentLink())
                link->clearQueue();
        }
        progress->hide();
        setBusy(false);
        // The script learns at once that its write job is gone, rather than waiting for
        // answers that will never come and then reporting a failed write.
        if (host)
            host->handleEvent(QStringLiteral("jobCancelled"), 2, QString());
        return;
    }
    emit backToMenuRequested();
}

void calibrationview::onSaveClicked()
{
    emit saveRequested();
}

void calibrationview::onLoadClicked()
{
    emit loadRequested();
}

void calibrationview::timedBlockCalibrationUiSlot(int timeout)
{
    m_guiThread->run([this, timeout] {
        // A new block replaces a running one, and its time counts from now.
        blockTimer->stop();
        if (timeout <= 0) {
            // 0 ends a block; a negative time (an unsigned count beyond int) ends it too
            // rather than leaving the page disabled for good.
            QWidget::setEnabled(true);
            return;
        }
        QWidget::setEnabled(false);
        // The timeout is in milliseconds; unlockTimedOut enables the view again when it runs out.
        blockTimer->start(timeout);
    });
}

void calibrationview::unlockTimedOut()
{
    // QWidget:: is used because this class's own setEnabled(QByteArray, int) hides the base
    // version.
    QWidget::setEnabled(true);
}
