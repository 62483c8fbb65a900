#pragma once

#include <QObject>
#include <QSqlError>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

// A production line's PostgreSQL database, as --history names it:
// postgresql://[USER@][HOST][:PORT][/DATABASE][?OPTION=VALUE&...]. The
// password never travels in it: libpq reads it from ~/.pgpass (or the file
// PGPASSFILE names), or a service file names the whole connection
// (PGSERVICEFILE, ?service=NAME). A URL with a password is refused.
struct LineAddress
{
    QString host; // a name, an address, or a socket folder (?host=/run/postgresql)
    int port = -1;
    QString database;
    QString user;
    QString options;  // libpq's KEY='VALUE' pairs, quoted, for the driver
    QString passfile; // the URL's own password file, if it names one
    QString shown;    // the URL as it may be shown and kept: it holds no password

    // Null, with why, for a text that is not such a URL or that holds a password.
    static std::optional<LineAddress> parse(const QString &url, QString *why);

    // Opens a connection of that name (on the calling thread, which then owns
    // it). Empty when it is open, otherwise why not, in plain words.
    QString open(const QString &connection, const QString &program) const;
    // Why the database did not take a login or a statement, in plain words:
    // a refused login says where the password belongs, and a password file
    // that libpq passed over because others may read it says so.
    static QString explain(const QSqlError &error, const QString &passfile = {});
    static bool isLoginProblem(const QString &explained);
};

// Sends the ended rows of the local history (the outbox) to the line's
// database, on a thread of its own, in the order they ended, until none is
// left; while the database cannot be reached, rows wait in the local file and
// it tries again, sooner after a new row. A row the line already has is not
// taken twice. Nothing of it waits on the user-interface thread.
class LineSender : public QObject
{
    Q_OBJECT
public:
    struct Status
    {
        int waiting = 0;  // ended rows that the line's database does not have yet
        QString problem;  // why they wait; empty once they are there
        qint64 sent = 0;  // rows sent since the start
        bool idle = true; // nothing is being sent or retried now
    };
    // report is called on the sender's thread after every round.
    LineSender(QString localFile, LineAddress address, QString program, std::function<void(const Status &)> report);
    ~LineSender() override;

    // These run on the sender's thread.
    void start();
    // A new row is waiting: send it now (and what waits before it).
    void kick();
    // Closes the connections; nothing is sent after it.
    void finish();
    const Status &status() const { return _status; }

private:
    void sendAll();
    bool connectLine(QString *why);
    void closeLine();
    void closeLocal();
    void retryLater();

    QString _localFile;
    LineAddress _address;
    QString _program;
    std::function<void(const Status &)> _report;
    QString _local, _line;  // connection names
    QString _localIdentity; // of the file the local connection has open
    bool _localOpen = false;
    bool _lineOpen = false;
    bool _finished = false;
    QTimer *_retry = nullptr;
    std::chrono::milliseconds _pause;
    Status _status;
};
