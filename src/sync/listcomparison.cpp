#include "listcomparison.h"

#include "calibrationtimesreader.h"
#include "database.h"
#include "databaseclient.h"
#include "replyreader.h"

#include <QHash>

#include <algorithm>

namespace listcomparison {

namespace {

const QString MiscFile = QStringLiteral("miscdb");
const QString CardFile = QStringLiteral("carddb");

bool isDataFile(const QString &name)
{
    return name == MiscFile || name == CardFile;
}

// A service id: a positive decimal number, nothing else.
bool positiveId(const QString &text)
{
    bool ok = false;
    const int id = text.toInt(&ok, 10);
    return ok && id > 0;
}

// The local rows by normalised name. Two rows may share one ("a//b" beside "a/b" from before
// names were normalised): the first in index order is met first, as a search in order would.
class LocalFiles
{
  public:
    explicit LocalFiles(const std::vector<localfile> &rows) : m_next(rows.size(), -1), m_taken(rows.size())
    {
        m_names.reserve(rows.size());
        m_first.reserve(qsizetype(rows.size()));
        QHash<QString, int> last;
        last.reserve(qsizetype(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
            m_names.push_back(database::normaliseRelativeName(rows[i].filename));
            m_modified.push_back(rows[i].modified);
            const auto seen = last.find(m_names.back());
            if (seen == last.end()) {
                m_first.insert(m_names.back(), int(i));
                last.insert(m_names.back(), int(i));
            } else {
                m_next[size_t(*seen)] = int(i);
                *seen = int(i);
            }
        }
    }

    // The first row of that name not taken yet, or -1.
    int find(const QString &name) const { return m_first.value(name, -1); }
    qint32 modified(int row) const { return m_modified[size_t(row)]; }
    // Takes the row `find` gave: the next of its name comes first now.
    void take(int row)
    {
        m_taken[size_t(row)] = true;
        const int next = m_next[size_t(row)];
        if (next < 0)
            m_first.remove(m_names[size_t(row)]);
        else
            m_first.insert(m_names[size_t(row)], next);
    }
    // The rows nobody took, in index order.
    template <typename F> void forEachLeft(F f) const
    {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (!m_taken[i])
                f(m_names[i]);
    }

  private:
    std::vector<QString> m_names;
    std::vector<qint32> m_modified;
    std::vector<int> m_next;
    std::vector<bool> m_taken;
    QHash<QString, int> m_first;
};

} // namespace

result compare(const input &in, const std::atomic_bool &cancel)
{
    result out;
    std::vector<std::pair<QByteArray, qint32>> read;
    if (!in.indexFile.isEmpty()) {
        // Read first: the state of the index when the list came. Without the local rows every listed file
        // would look new here: nothing is decided.
        QString why;
        if (!calibrationtimesreader::read(in.indexFile, read, &why)) {
            out.outcome = result::LocalUnreadable;
            out.problem =
                QStringLiteral("The calibration index %1 could not be read: %2\n").arg(in.indexFile, why);
            return out;
        }
    }
    // A list is an array; anything else (an error page, a portal's page, an object) says
    // nothing about the files, and acting on it as if empty would send or drop work on no
    // evidence.
    const syncreply parsed = readSyncReply(QString::fromUtf8(in.body));
    if (!parsed.valid || !parsed.isArray) {
        out.outcome = result::Unreadable;
        return out;
    }
    const auto &items = parsed.items;
    // Every id first: a list with one id that is not a positive number is not acted on at
    // all (an id of 0 or below would send a deletion back for another list, round and round).
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        if (!positiveId(it.value().value(QStringLiteral("id")))) {
            out.outcome = result::BadId;
            out.problem = QStringLiteral("Service entry %1: the id \"%2\" is not a positive number\n")
                              .arg(it.key(), it.value().value(QStringLiteral("id")));
            return out;
        }
    }
    if (cancel.load(std::memory_order_relaxed)) {
        out.outcome = result::Cancelled;
        return out;
    }

    const QString modifiedKey = QStringLiteral("modifiedInt");
    const QString deletedKey = QStringLiteral("deletedInt");
    const QString idKey = QStringLiteral("id");
    const QString filenameKey = QStringLiteral("filename");
    auto nameOf = [&](const QMap<QString, QString> &entry) {
        const QString raw = entry.value(filenameKey);
        return isDataFile(raw) ? raw : database::normaliseRelativeName(raw);
    };

    // A name listed more than once is taken from its latest entry only (latest modification or
    // deletion), so an old duplicate can neither replace a newer local file nor remove a live one.
    // Of equal times the later entry counts.
    struct Latest
    {
        QString key;
        int when = 0;
    };
    QHash<QString, Latest> latest;
    latest.reserve(items.size());
    std::vector<QString> names;
    names.reserve(size_t(items.size()));
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        names.push_back(nameOf(it.value()));
        const int when = std::max(replyInt(it.value(), modifiedKey), replyInt(it.value(), deletedKey));
        const auto seen = latest.find(names.back());
        if (seen != latest.end() && seen->when > when)
            continue;
        latest.insert(names.back(), Latest{it.key(), when});
    }

    std::vector<localfile> decoded;
    const std::vector<localfile> *rows = &in.local;
    if (!in.storedLocal.empty() || !read.empty()) {
        decoded = in.local;
        decoded.reserve(decoded.size() + in.storedLocal.size() + read.size());
        for (const std::vector<std::pair<QByteArray, qint32>> *stored :
             {&in.storedLocal, &std::as_const(read)})
            for (const auto &[name, modified] : *stored)
                decoded.push_back({database::decodeText(QString::fromLatin1(name)), modified});
        rows = &decoded;
    }
    LocalFiles local(*rows);
    // The waiting deletions by name, each name's in queue order; settled ones are marked.
    QHash<QString, std::vector<size_t>> deletionsByName;
    std::vector<bool> settled(in.deletions.size()), given(in.deletions.size());
    for (size_t i = 0; i < in.deletions.size(); ++i)
        deletionsByName[in.deletions[i].filename].push_back(i);

    auto add = [&](action::Kind kind, const QString &filename, int id = 0) {
        action a;
        a.kind = kind;
        a.filename = filename;
        a.id = id;
        out.actions.push_back(std::move(a));
    };
    auto refuse = [&](int type, const QString &filename, const QString &why) {
        action a;
        a.kind = action::Refuse;
        a.type = type;
        a.filename = filename;
        a.text = why;
        out.actions.push_back(std::move(a));
    };
    auto note = [&](const QString &text) {
        action a;
        a.kind = action::Note;
        a.text = text;
        out.actions.push_back(std::move(a));
    };
    auto onDeletion = [&](action::Kind kind, size_t which, int id = 0) {
        action a;
        a.kind = kind;
        a.handle = in.deletions[which].handle;
        a.filename = in.deletions[which].filename;
        a.id = id;
        out.actions.push_back(std::move(a));
    };

    int miscTime = 0, cardTime = 0, miscId = -1, cardId = -1;
    size_t n = 0;
    for (auto it = items.cbegin(); it != items.cend(); ++it, ++n) {
        if ((n & 1023) == 0 && cancel.load(std::memory_order_relaxed)) {
            out.outcome = result::Cancelled;
            return out;
        }
        const QMap<QString, QString> &entry = it.value();
        const int id = replyInt(entry, idKey);
        const int m = replyInt(entry, modifiedKey);
        const int d = replyInt(entry, deletedKey);
        const QString &filename = names[n];
        if (filename == MiscFile) {
            miscTime = m;
            miscId = id;
            continue;
        }
        if (filename == CardFile) {
            cardTime = m;
            cardId = id;
            continue;
        }
        if (!databaseclient::isAcceptableFileName(filename)) {
            if (d == 0)
                refuse(databaseclient::TASK_DOWNLOAD, entry.value(filenameKey),
                       QStringLiteral("service entry %1 is not a calibration file name inside the folder")
                           .arg(id));
            continue;
        }
        if (latest.value(filename).key != it.key()) {
            note(QStringLiteral("Service entry %1: an older entry of %2 ignored\n").arg(id).arg(filename));
            continue;
        }

        // A deletion made here: it goes to this entry, unless the service's copy was changed
        // after it (the newer change wins, and comes down again). Latest queued first.
        bool deletionPending = false;
        if (const auto waiting = deletionsByName.constFind(filename); waiting != deletionsByName.cend()) {
            for (auto w = waiting->crbegin(); w != waiting->crend(); ++w) {
                const size_t i = *w;
                if (settled[i] || given[i])
                    continue;
                const qint64 deleted = in.deletions[i].deleted;
                if (d != 0 || (deleted > 0 && m > deleted)) {
                    if (d == 0)
                        note(QStringLiteral(
                                 "Service entry %1: %2 was changed elsewhere after its deletion here; kept\n")
                                 .arg(id)
                                 .arg(filename));
                    settled[i] = true;
                    onDeletion(action::DropDeletion, i);
                    continue;
                }
                given[i] = true;
                onDeletion(action::GiveId, i, id);
                deletionPending = true;
            }
        }
        if (deletionPending)
            continue;

        const int found = local.find(filename);
        if (found >= 0) {
            const qint32 here = local.modified(found);
            if (d != 0) {
                if (here > d) {
                    // Changed here after it was deleted elsewhere: the change wins and goes up.
                    note(QStringLiteral(
                             "Service entry %1: %2 was changed here after its deletion; sent again\n")
                             .arg(id)
                             .arg(filename));
                    add(action::Upload, filename, id);
                } else if (const QString why = databaseclient::refusalOf(in.folder, filename);
                           !why.isEmpty()) {
                    refuse(databaseclient::TASK_DELETE, filename, why);
                } else {
                    add(action::RemoveLocal, filename);
                }
            } else if (here < m) {
                if (const QString why = databaseclient::refusalOf(in.folder, filename); !why.isEmpty())
                    refuse(databaseclient::TASK_DOWNLOAD, filename, why);
                else
                    add(action::Download, filename, id);
            } else if (here > m) {
                add(action::Upload, filename, id);
            }
            local.take(found);
        } else if (d == 0) {
            if (const QString why = databaseclient::refusalOf(in.folder, filename); !why.isEmpty())
                refuse(databaseclient::TASK_DOWNLOAD, filename, why);
            else
                add(action::Download, filename, id);
        }
    }

    // Deletions whose file the service does not know: nothing to send. A local file of that
    // name changed after the deletion stays (and goes up below); an older one goes.
    for (size_t i = in.deletions.size(); i-- > 0;) {
        if (settled[i] || given[i])
            continue;
        const QString &name = in.deletions[i].filename;
        const int found = local.find(name);
        if (found < 0 || local.modified(found) <= in.deletions[i].deleted) {
            if (found >= 0)
                local.take(found);
            onDeletion(action::DeleteAndDrop, i);
        } else {
            onDeletion(action::DropDeletion, i);
        }
    }

    local.forEachLeft([&](const QString &name) { add(action::Upload, name, -1); });

    if (in.haveStore) {
        if (in.localMiscTime > miscTime)
            add(action::Upload, MiscFile, miscId);
        else if (in.localMiscTime < miscTime)
            add(action::Download, MiscFile, miscId);
        if (in.localCardTime > cardTime)
            add(action::Upload, CardFile, cardId);
        else if (in.localCardTime < cardTime)
            add(action::Download, CardFile, cardId);
    }
    return out;
}

} // namespace listcomparison
