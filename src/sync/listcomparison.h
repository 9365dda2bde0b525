#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

// What a list of the synchronisation service asks of this workstation, decided from a copy
// of the local index, the deletions waiting for their ids and the list's reply body. A plain
// function of its inputs, so that it can run on a worker thread while the window goes on;
// the client carries its actions out afterwards, in their order.
//
// One pass over the entries: local files and waiting deletions are found by their names
// (normalised as database::normaliseRelativeName does, "a//b" and "a/b" being one file) in
// hash tables, so a list of 50,000 entries costs about as much as reading it.
namespace listcomparison {

// One local index row: its name (as stored) and its modification time. In the order of the
// index read (newest order date first): that order decides which of two rows of one
// normalised name meets a service entry first, and the order of the uploads.
struct localfile
{
    QString filename;
    qint32 modified = 0;
};

// A deletion made here that waits for the service's id of its file: `handle` names the
// client's queued task; `deleted` is the time of the deletion (0 when unknown). In queue order.
struct deletion
{
    int handle = 0;
    QString filename;
    qint64 deleted = 0;
};

struct action
{
    enum Kind
    {
        Download,      // enqueueDownload(filename, id)
        Upload,        // enqueueUpload(filename, id)
        RemoveLocal,   // the service deleted the file: remove the local row and file
        Refuse,        // fail(type, filename, text)
        Note,          // a line for the log (information)
        GiveId,        // deletion `handle` gets the service id `id`
        DropDeletion,  // deletion `handle` is settled without a request
        DeleteAndDrop, // deletion `handle` removes the local row and file, then is settled
    };
    Kind kind = Note;
    QString filename;
    int id = 0;
    int type = 0; // Refuse: the task type it is reported as
    int handle = -1;
    QString text;
};

struct input
{
    QByteArray body; // the list reply, as received (UTF-8)
    QString folder;  // the calibration folder, for the refusal checks
    std::vector<localfile> local;
    // The database file whose index rows follow those (calibrationtimesreader), read here
    // through a connection of this thread's own (or read ahead, see readIndexAhead); empty:
    // none.
    QString indexFile;
    std::vector<deletion> deletions;
    bool haveStore = false;
    qint32 localMiscTime = 0;
    qint32 localCardTime = 0;
};

struct result
{
    enum Outcome
    {
        Done,
        Unreadable, // not a list: nothing is acted on
        BadId,      // an id that is not a positive number: nothing is acted on
        Cancelled,
        LocalUnreadable, // the local index could not be read: nothing is acted on
    };
    Outcome outcome = Done;
    QString problem; // Unreadable, BadId, LocalUnreadable: for the log
    std::vector<action> actions;
};

// The rows of an index file read ahead of the list, with their names normalised and made
// ready to be found, and the read-only connection they were read through, kept open.
class localindex;

// Reads the index rows of `indexFile` for a comparison to come, while the service builds its
// list: on a worker thread. Stops early once `cancel` is set. The comparison checks through
// the same connection whether anything was committed since, and reads again if so: it always
// sees the index as it stands when the list came. The connection is closed when the last
// owner lets go.
std::shared_ptr<localindex> readIndexAhead(const QString &indexFile, const std::atomic_bool &cancel);

// Reads the body and decides. Stops early (Cancelled) once `cancel` is set. `readAhead`
// (optional) is what readIndexAhead read of in.indexFile; it is used when nothing changed
// since.
result compare(const input &in, const std::atomic_bool &cancel, std::shared_ptr<localindex> readAhead = {});

} // namespace listcomparison
