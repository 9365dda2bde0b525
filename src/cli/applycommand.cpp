// korvanctl apply: a prepared calibration file written to a VU through the calibration mode's
// own script, as a master would do it on the calibration page (the file loaded, Write,
// the list of changes confirmed), then read back, saved, indexed and its certificate painted.
#include "command.h"

#include "appsettings.h"
#include "calibrationfile.h"
#include "calibrationnaming.h"
#include "database.h"
#include "devicesession.h"
#include "dictionaryscript.h"
#include "documentpdf.h"
#include "documentrules.h"
#include "languagetexts.h"
#include "luascripthost.h"
#include "parameterdictionary.h"
#include "paths.h"
#include "scriptedpage.h"
#include "valuecheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

// Exit status for a refused value or a refused VU page; usage errors also return 2.
constexpr int Refused = 2;
// Exit status when a read-back value differs from the value written.
constexpr int ReadBackDiffers = 5;
// Waits in milliseconds: 60 s for the page's first read, 120 s for the whole write job.
constexpr int ReadJobTimeoutMs = 60000;
constexpr int WriteJobTimeoutMs = 120000;
// Used both to create the script host and in the saved file's name.
const QString ModeName = QStringLiteral("calibration");

// Prints the syntax and returns 2.
int applyUsage()
{
    QTextStream(stderr) << "usage: korvanctl apply PORT TEMPLATE.clb [--set NAME=VALUE ...] [--out FOLDER] "
                           "[--order] [--json]\n";
    return 2;
}

// Used to decide whether a parameter belongs to the visit when no page element tells its kind.
bool isDateType(int type)
{
    return type == TypeDateTime || type == TypeDateTime2 || type == TypeDate3 || type == TypeDate;
}

// For these types a calibration file entry holds its value in the text, not the number.
bool isTextType(int type)
{
    return type == TypeIa5 || type == TypeCpText || type == TypeSerial;
}

// The parsed command line; port and templatePath are the two positional arguments.
struct Options
{
    QString port;
    QString templatePath;
    QStringList sets;
    QString out;
    bool order = false;
    bool json = false;
    QString orderNo; // --set OrderNo=...: never the template's, which every vehicle would share
};

// One line of output: text (tab-separated) or a JSON object.
void emitLine(const Options &options, const QJsonObject &object, const QStringList &fields)
{
    // In JSON mode each call prints one compact object on its own line.
    QTextStream out(stdout);
    if (options.json)
        out << QJsonDocument(object).toJson(QJsonDocument::Compact) << "\n";
    else
        out << fields.join(QLatin1Char('\t')) << "\n";
}

// The value's display text, or the raw bytes as upper-case hex when decodeValue fails: bytes 0A 1F
// become "0A1F".
QString shownValue(const ParameterDictionary &dictionary, int id, const QByteArray &raw, bool bigEndian)
{
    ParameterValue record;
    record.id = id;
    const DictionaryEntry *entry = dictionary.findParameter(id);
    // An id the dictionary lacks is decoded as an array.
    record.type = entry ? entry->type : TypeArray;
    record.raw = raw;
    if (decodeValue(record, bigEndian) != 0)
        return QString::fromLatin1(raw.toHex().toUpper());
    return valueText(record);
}

// The template with the command line's values, every VU parameter checked as "write" checks
// it. Returns the exit status (0: go on).
int prepareTemplate(const Options &options, const ParameterDictionary &dictionary, calibrationfile &file)
{
    QTextStream err(stderr);
    if (!file.load(options.templatePath)) {
        err << "apply: cannot read " << options.templatePath << "\n";
        return 1;
    }
    // A file cut short is refused even though load succeeded.
    if (!file.lastReadComplete()) {
        err << "apply: " << options.templatePath << " ends before its end marker; nothing written\n";
        return 1;
    }
    // Holds the parameters set on the command line, so that a visit parameter set explicitly can
    // be refused below.
    QSet<QString> given;
    for (const QString &assignment : options.sets) {
        // eq is -1 without '=' and 0 for an empty name; both are refused before name or value is
        // used.
        const int eq = assignment.indexOf(QLatin1Char('='));
        const QString name = assignment.left(eq);
        const QString value = assignment.mid(eq + 1);
        if (eq <= 0) {
            err << "apply: --set " << assignment << ": NAME=VALUE needed\n";
            return Refused;
        }
        const int id = dictionary.findParameterId(name);
        const DictionaryEntry *entry = id >= 0 ? dictionary.findParameter(id) : nullptr;
        // A name outside the dictionary is accepted only as OrderNo or an order data key, and is
        // stored as text with number -1.
        if (!entry) {
            if (name != u"OrderNo" && !calibrationnaming::orderDataKeys().contains(name.toUtf8())) {
                err << name << ": neither a parameter nor order data; nothing written\n";
                return Refused;
            }
            file.setValue(name.toUtf8(), value, -1);
            continue;
        }
        ParameterValue record;
        record.id = id;
        record.type = entry->type;
        // checkValue fills record with the parsed value; a non-empty result is the problem text.
        if (const QString problem = checkValue(dictionary, *entry, value, record); !problem.isEmpty()) {
            err << name << ": " << problem << "; nothing written\n";
            return Refused;
        }
        // Text types store only the text with number 0; other types store only the number.
        file.setValue(name.toUtf8(), isTextType(entry->type) ? record.text : QString(),
                      isTextType(entry->type) ? 0 : record.value);
        given.insert(name);
    }
    // Checks every dictionary parameter left in the file, template values and --set values alike.
    for (const auto &[key, stored] : file.entries()) {
        const QString name = QString::fromUtf8(key);
        const int id = dictionary.findParameterId(name);
        const DictionaryEntry *entry = id >= 0 ? dictionary.findParameter(id) : nullptr;
        // Unknown keys, arrays and serial types are not checked.
        if (!entry || entry->type == TypeArray || entry->type == TypeSerial)
            continue;
        // A visit parameter's template value is skipped, but the same parameter set on the command
        // line is refused.
        if (calibrationnaming::belongsToThisVisit(name, isDateType(entry->type))) {
            if (given.contains(name)) {
                err << name
                    << ": belongs to the visit (read from the VU or proposed today), never "
                       "taken from a template; nothing written\n";
                return Refused;
            }
            continue;
        }
        // The stored value is re-checked through its text form, so an out-of-range template value
        // is refused just as a --set one is.
        const QString text = isTextType(entry->type) ? stored.text : QString::number(stored.value);
        ParameterValue record;
        record.id = id;
        record.type = entry->type;
        if (const QString problem = checkValue(dictionary, *entry, text, record); !problem.isEmpty()) {
            err << name << ": " << problem << "; nothing written\n";
            return Refused;
        }
    }
    return 0;
}

// Where the calibration is saved: the window's automatic save, or --out.
QString savePath(const Options &options, const calibrationfile &file, const QString &calibrationFolder,
                 const QDateTime &now)
{
    // With --out, the file name is the time of day, the mode name and the vehicle part, e.g.
    // 14_05_09_calibration_ followed by that part and .clb. Otherwise the automatic save path in
    // the calibration folder is used.
    const QString registration = file.getText(QByteArrayLiteral("VehicleRegistrationNumber"));
    const QString vin = file.getText(QByteArrayLiteral("VehicleIdentificationNumber"));
    if (!options.out.isEmpty())
        return QDir(options.out)
            .absoluteFilePath(now.toString(QStringLiteral("hh_mm_ss")) + u'_' + ModeName + u'_' +
                              calibrationnaming::autoSaveVehiclePart(registration, vin) +
                              QStringLiteral(".clb"));
    return calibrationnaming::autoSavePath(calibrationFolder, now, ModeName, registration, vin);
}

int applyOnDevice(const Options &options, const calibrationfile &prepared, HeadlessManager &manager)
{
    QTextStream err(stderr);
    const ParameterDictionary &dictionary = manager.dictionary();
    AppSettings settings = currentSettings();
    SettingsFile::applyDerivedDefaults(settings, translate(QStringLiteral("$L_FBUNumberPrefix")));
    manager.setWorkshopNumber(settings.ownerFbuNumber);
    ScriptedPage page(manager, dictionary);
    // The page is both view and observer; every return after leave is defined goes through leave,
    // so the manager keeps no pointer to the page or host once they are destroyed.
    manager.setView(&page);
    manager.setObserver(&page);
    std::unique_ptr<ScriptHost> host = createHost(&manager, ModeName, true);
    // Builds the page for the VU in front of us and reads it, as entering the mode does.
    manager.setActiveHost(host.get());
    // Detaches host, observer and view before the status is returned.
    const auto leave = [&](int status) {
        manager.setActiveHost(nullptr);
        manager.setObserver(nullptr);
        manager.setView(nullptr);
        return status;
    };
    // Waits up to 60 s for the page to report its read job done.
    if (!page.waitFor([&] { return page.readJobDone; }, ReadJobTimeoutMs)) {
        err << "apply: the VU's values were not read in time; nothing written\n";
        return leave(KV_ERROR_TIMEDOUT);
    }
    // The script proposes the visit's dates right after its read job, in the same call: an
    // event waits for that call to end (the host's lock).
    host->event(QStringLiteral("applyReadDone"), 0, QString());

    // What the page of this VU holds of the template: the vehicle's data, as a Load gives it.
    QStringList missing;
    // Values are only collected here and reach the page after every check has passed, so a refusal
    // leaves the page untouched.
    QList<std::pair<QString, ParameterValue>> loads;
    int readProblem = 0;
    {
        std::lock_guard locker(page.lock);
        for (const auto &[key, stored] : prepared.entries()) {
            const QString name = QString::fromUtf8(key);
            const int id = dictionary.findParameterId(name);
            const DictionaryEntry *entry = id >= 0 ? dictionary.findParameter(id) : nullptr;
            if (!entry)
                continue; // order data and the keys a calibration adds itself
            const ScriptedPage::Element *element = page.find(name);
            // The page element's kind decides whether the parameter is a date; without an element
            // the dictionary type decides.
            const bool visit = calibrationnaming::belongsToThisVisit(
                name, element ? element->kind == u"datetimeedit" : isDateType(entry->type));
            if (visit)
                continue;
            // A template parameter with no element on this VU's page is collected, and the whole
            // write is refused below.
            if (!element) {
                missing << name;
                continue;
            }
            const QString properties = element->properties;
            if (properties.split(QLatin1Char(';')).contains(QStringLiteral("readonly")))
                continue; // as a Load: shown from the VU, never from a file
            // Only the first read error is reported, and its code becomes the exit status.
            if (page.readErrors.contains(id) && !readProblem) {
                err << name << ": the VU did not give its value (" << errorText(page.readErrors.value(id))
                    << "); nothing written\n";
                readProblem = page.readErrors.value(id);
            }
            // Only the value and the text are carried over to the page.
            ParameterValue record;
            record.value = stored.value;
            record.text = stored.text;
            loads.append({name, record});
        }
    }
    if (!missing.isEmpty()) {
        VuIdentity identity;
        manager.currentIdentity(identity);
        err << "apply: the calibration page of this VU (manufacturer " << identity.manufacturer
            << ", hardware " << identity.hwVersion << ") has no " << missing.join(QStringLiteral(", "))
            << ": the template was prepared for a VU of another family or in another mode; nothing written\n";
        return leave(Refused);
    }
    if (readProblem)
        return leave(readProblem);
    // Runs only after the missing-element and read-error checks have passed.
    for (const auto &[name, record] : std::as_const(loads))
        page.setValue(name, record, -1);

    // Write, as the page's button; the list of changes is confirmed as the master would.
    manager.handleEvent(QStringLiteral("startWrite"), 0, QString());
    // Waits up to 10 s for either the confirmation list or a message; which one came is judged
    // below under the lock.
    page.waitFor([&] { return page.confirmAsked || !page.messages.isEmpty(); }, 10000);
    QMap<QString, QString> oldValues;
    {
        std::lock_guard locker(page.lock);
        if (!page.confirmAsked) {
            const ScriptedPage::Message message =
                page.messages.isEmpty() ? ScriptedPage::Message{} : page.messages.constLast();
            // A type 0 message with text and no confirmation means nothing differs: status 0 and
            // no file.
            if (message.type == 0 && !message.text.isEmpty()) {
                // Nothing differs from what the VU holds: no calibration, no file (as the page).
                QTextStream(stdout) << translate(message.text) << "\n";
                return leave(0);
            }
            err << "apply: "
                << (message.text.isEmpty() ? QStringLiteral("the script did not start the write")
                                           : translate(message.text))
                << "; nothing written\n";
            return leave(Refused);
        }
        // Each line is tab-separated with the name first. Text types take the third field as the
        // old value, other types the second. Lines with fewer than three fields are skipped.
        for (const QString &line :
             QString::fromUtf8(page.confirmList).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() < 3)
                continue;
            const DictionaryEntry *entry = dictionary.findParameter(dictionary.findParameterId(fields[0]));
            oldValues.insert(fields[0], entry && isTextType(entry->type) ? fields[2] : fields[1]);
        }
        // Cleared so that the wait below sees only the write job's messages.
        page.messages.clear();
    }
    manager.handleEvent(QStringLiteral("confirmWrite_yes"), 0, QString());
    // Ends at the first type 1 or type 2 message, or after 120 s.
    const bool ended = page.waitFor(
        [&] {
            return std::any_of(page.messages.begin(), page.messages.end(),
                               [](const ScriptedPage::Message &m) { return m.type == 1 || m.type == 2; });
        },
        WriteJobTimeoutMs);

    // The writes the VU acknowledged, last answer per parameter, in the order sent.
    QList<int> written;
    QMap<int, QByteArray> writtenRaw;
    QList<std::pair<int, int>> refusedWrites;
    bool success = false;
    {
        std::lock_guard locker(page.lock);
        // Each acknowledged id is listed once, in first-acknowledged order; writtenRaw keeps its
        // last acknowledged bytes.
        for (const ScriptedPage::WriteAnswer &answer : std::as_const(page.writes)) {
            if (answer.code == 0) {
                if (!written.contains(answer.id))
                    written << answer.id;
                writtenRaw.insert(answer.id, answer.raw);
            }
        }
        // A refusal counts only for an id never acknowledged, so an id refused and later accepted
        // counts as written.
        for (const ScriptedPage::WriteAnswer &answer : std::as_const(page.writes))
            if (answer.code != 0 && !written.contains(answer.id))
                refusedWrites.append({answer.id, answer.code});
        // Success needs the wait to have ended in time and a type 2 message to be present.
        success = ended && std::any_of(page.messages.begin(), page.messages.end(),
                                       [](const ScriptedPage::Message &m) { return m.type == 2; });
    }
    const bool bigEndian = manager.scriptLinkBigEndian();
    if (!success) {
        // The first refusal code becomes the status; with no refusal the status stays a timeout.
        int status = KV_ERROR_TIMEDOUT;
        for (const auto &[id, code] : std::as_const(refusedWrites)) {
            err << dictionary.parameterName(id) << ": refused by the VU (" << errorText(code) << ")\n";
            if (status == KV_ERROR_TIMEDOUT)
                status = code;
        }
        for (int id : std::as_const(written))
            err << dictionary.parameterName(id) << ": written before the stop (the VU holds "
                << shownValue(dictionary, id, writtenRaw.value(id), bigEndian) << ")\n";
        err << "apply: the calibration was not completed; nothing saved\n";
        return leave(status);
    }

    // Read back every parameter written: only what the VU holds is reported and recorded.
    {
        std::lock_guard locker(page.lock);
        // Set under the lock before the reads are sent.
        page.readBackAsked = written;
    }
    // Started before the reads, so the clock tolerance below covers their duration.
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    for (int id : std::as_const(written))
        manager.readParameter(id);
    // Answers still missing after the wait show as "(no answer)" below.
    page.waitFor([&] { return page.readBack.size() >= written.size(); }, ResultTimeoutMs);
    QMap<int, QByteArray> held;
    {
        std::lock_guard locker(page.lock);
        held = page.readBack;
    }
    int status = 0;
    // Every written parameter is checked before any result is printed, so a mismatch prints no
    // result lines.
    for (int id : std::as_const(written)) {
        const QString name = dictionary.parameterName(id);
        const QByteArray wrote = writtenRaw.value(id);
        const QByteArray now = held.value(id);
        bool same = now == wrote;
        const DictionaryEntry *entry = dictionary.findParameter(id);
        // The clock counts as held when the VU's time is not earlier than the written time and at
        // most the elapsed seconds plus 5 ahead: 12 s after the write, up to 17 s ahead is
        // accepted.
        if (!same && !now.isEmpty() && entry && name == u"CurrentDateTime") {
            // The clock has run on since it was set.
            ParameterValue a, b;
            a.type = b.type = entry->type;
            a.raw = wrote;
            b.raw = now;
            same = decodeValue(a, bigEndian) == 0 && decodeValue(b, bigEndian) == 0 && b.time >= a.time &&
                   b.time - a.time <= sinceWrite.elapsed() / 1000 + 5;
        }
        if (!same) {
            err << name << ": written " << shownValue(dictionary, id, wrote, bigEndian) << ", the VU holds "
                << (held.contains(id) && !now.isEmpty() ? shownValue(dictionary, id, now, bigEndian)
                                                        : QStringLiteral("(no answer)"))
                << "\n";
            status = ReadBackDiffers;
        }
    }
    if (status) {
        err << "apply: the VU does not hold what was written; nothing saved\n";
        return leave(status);
    }
    // One line per written parameter: its name, its old value from the confirm list and the value
    // read back.
    for (int id : std::as_const(written)) {
        const QString name = dictionary.parameterName(id);
        const QString newValue = shownValue(dictionary, id, held.value(id), bigEndian);
        emitLine(options,
                 QJsonObject{{QStringLiteral("name"), name},
                             {QStringLiteral("old"), oldValues.value(name)},
                             {QStringLiteral("new"), newValue}},
                 {name, oldValues.value(name), newValue});
    }

    // The record, as the window's automatic save after a finished calibration.
    calibrationfile file = page.collect(1);
    // Order data keys present in the template are copied into the collected record; a --set
    // OrderNo then overrides the template's.
    for (const QByteArray &key : calibrationnaming::orderDataKeys())
        if (prepared.contains(key))
            file.setValue(key, prepared.getText(key), prepared.getInteger(key));
    if (!options.orderNo.isEmpty())
        file.setValue(QByteArrayLiteral("OrderNo"), options.orderNo, 0);
    // In emulator mode the file goes to a fixed path in the config folder, and no database is
    // opened or written.
    const bool training = manager.emulatorMode();
    const QString folder = QFileInfo(settings.calibrationFolder).absoluteFilePath();
    const QDateTime now = QDateTime::currentDateTime();
    const QString path = training ? calibrationnaming::emulatorSavePath(paths::configFolder())
                                  : savePath(options, file, folder, now);
    // The result isn't checked; a missing folder shows up as the save failure below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::unique_ptr<database> store;
    if (!training) {
        // The database is opened on the absolute calibration folder.
        store = std::make_unique<database>([folder] { return folder; });
        if (!store->isOpen()) {
            err << "apply: cannot open the database in " << folder
                << "; the calibration is in the VU, not saved\n";
            return leave(1);
        }
    }
    QString orderNo;
    // --order draws a number only when a database is open. runApply refuses --order together with
    // --set OrderNo, so this never overrides a given number.
    if (options.order && store) {
        // As the documents form's "next order number" after a calibration: the last one issued.
        orderNo = nextOrderNumber(store->getParameterValue(QStringLiteral("lastorderno")));
        file.setValue(QByteArrayLiteral("OrderNo"), orderNo, 0);
    }
    // The VU already holds the calibration, so from here on failures concern only the record.
    if (!file.save(path)) {
        err << "apply: cannot write " << path << "; the calibration is in the VU, not saved\n";
        return leave(1);
    }
    if (store) {
        calibrationrecord record = database::autoSaveRecord(file, QFileInfo(path).absoluteFilePath(), 1);
        // OrderDate and modified both take the file's OrderDate, converted to 32 bits.
        record.OrderDate = record.modified = qint32(file.getInteger(QByteArrayLiteral("OrderDate")));
        record.OrderNo = file.getText(QByteArrayLiteral("OrderNo"));
        record.CustomerName = file.getText(QByteArrayLiteral("CustomerName"));
        record.OrderMaster = file.getText(QByteArrayLiteral("OrderMaster"));
        // A failed add with no write failure means the path lies outside the folder; the file
        // stays saved and the status is not changed.
        if (!store->addCalibration(record, false)) {
            if (store->lastWriteFailure() != database::WriteFailure::None) {
                err << "apply: " << path << " was saved, but the database did not take its row\n";
                status = 1;
            } else {
                err << "apply: " << path << " lies outside the calibration folder " << folder
                    << ": not indexed\n";
            }
        }
        // lastorderno is updated only after the file carrying that number was saved.
        if (!orderNo.isEmpty() && store->setParameterValue(QStringLiteral("lastorderno"), orderNo))
            store->writeMiscFileTime(-1);
    }
    // The last four characters of the path are replaced: a.clb becomes a.pdf.
    const QString pdf = path.left(path.size() - 4) + QStringLiteral(".pdf");
    const bool painted = writeDocumentPdf(file, false, pdf, settings, now);
    emitLine(options, QJsonObject{{QStringLiteral("file"), path}}, {QStringLiteral("file"), path});
    if (painted) {
        emitLine(options, QJsonObject{{QStringLiteral("certificate"), pdf}},
                 {QStringLiteral("certificate"), pdf});
    } else {
        err << "apply: cannot write " << pdf << "\n";
        status = 1;
    }
    // A database or PDF failure returns status 1 even though the file was saved and reported.
    return leave(status);
}

int runApply(const QStringList &args)
{
    Options options;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // --set or --out given as the last argument has no value, falls through to the "--" branch
        // and prints the usage.
        if (arg == u"--set" && i + 1 < args.size())
            options.sets << args[++i];
        else if (arg == u"--out" && i + 1 < args.size())
            options.out = args[++i];
        else if (arg == u"--order")
            options.order = true;
        else if (arg == u"--json")
            options.json = true;
        else if (arg.startsWith(QLatin1String("--")))
            return applyUsage();
        else
            positional << arg;
    }
    if (positional.size() != 2)
        return applyUsage();
    // The last --set OrderNo= wins; mid(8) skips the eight characters of "OrderNo=".
    for (const QString &assignment : std::as_const(options.sets))
        if (assignment.startsWith(QLatin1String("OrderNo=")))
            options.orderNo = assignment.mid(8);
    // Both would name an order number, so the command refuses with status 2.
    if (options.order && !options.orderNo.isEmpty()) {
        QTextStream(stderr) << "apply: --order and --set OrderNo= name two order numbers\n";
        return 2;
    }
    options.port = positional[0];
    options.templatePath = positional[1];
    // The script's messages and the emulated VU's names are language texts.
    LanguageTexts::load(languageResourcePath(QStringLiteral("en")));

    // Everything is checked before the port is opened: a refused value sends nothing at all.
    ParameterDictionary dictionary;
    // The dictionary is filled by its script before the template is checked against it.
    runDictionaryScript(dictionary);
    calibrationfile prepared;
    if (const int status = prepareTemplate(options, dictionary, prepared))
        return status;
    // The --out folder is created before the port is opened, so a failure here sends nothing.
    if (!options.out.isEmpty() && !QDir().mkpath(options.out)) {
        QTextStream(stderr) << "apply: cannot create " << options.out << "; nothing written\n";
        return 1;
    }
    // withDevice opens the port and hands over the manager; applyOnDevice's status is passed to
    // finish.
    finish(withDevice(options.port, [&](HeadlessManager &manager, TachoSocket *) {
        return applyOnDevice(options, prepared, manager);
    }));
}

// Registers the command under "apply" with its usage line.
const CommandRegistration
    registration("apply", "apply PORT TEMPLATE.clb [--set NAME=VALUE ...] [--out FOLDER] [--order] [--json]",
                 runApply);
// Registers makeGuiApplication as the application kind for apply.
const ApplicationRegistration application("apply", makeGuiApplication);

} // namespace
