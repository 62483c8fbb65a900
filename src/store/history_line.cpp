/*
 * Turns a PostgreSQL URL into connection settings, opens that database with them, rewords its
 * errors for a person, and moves ended rows from the local history into it. An address is parsed
 * once and then serves every connection attempt; its shown text is also the destination by which
 * the local outbox is searched. One pass reads a batch, connects if needed, sends, and only then
 * marks the rows as sent, so a failure at any step leaves them to be sent again. A failed pass
 * sets a timer with a growing pause. start() must come first, and finish() ends the work for good.
 */
#include "history_line.h"

#include "common/timing.h"
#include "store/history_database.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>

namespace {

// What a line's URL may set besides host, port, database and user (libpq's
// names). Not the password: it belongs in the password file.
const QStringList takenOptions{
    QStringLiteral("host"),
    QStringLiteral("hostaddr"),
    QStringLiteral("port"),
    QStringLiteral("dbname"),
    QStringLiteral("user"),
    QStringLiteral("passfile"),
    QStringLiteral("service"),
    QStringLiteral("sslmode"),
    QStringLiteral("sslcert"),
    QStringLiteral("sslkey"),
    QStringLiteral("sslrootcert"),
    QStringLiteral("sslcrl"),
    QStringLiteral("connect_timeout"),
    QStringLiteral("application_name"),
    QStringLiteral("target_session_attrs"),
    QStringLiteral("gssencmode"),
    QStringLiteral("krbsrvname"),
    QStringLiteral("channel_binding"),
};

const QString form = QStringLiteral("postgresql://[USER@][HOST][:PORT][/DATABASE][?OPTION=VALUE&...]");

QString passwordAdvice()
{
    return QStringLiteral("keep it in ~/.pgpass (or the file PGPASSFILE names), or name the whole connection in a service "
                          "file (PGSERVICEFILE, ?service=NAME)");
}

// libpq's quoting of a value: within single quotes, a quote or a backslash escaped.
QString quoted(QString value)
{
    // Backslashes go first: done after the quotes, this would double the backslash just put before
    // a quote, and that quote would end the value. So it's becomes 'it\'s'.
    value.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + value + u'\'';
}

// Qt's connection names are shared by the whole process, so each sender takes a number of its own;
// atomic, as senders may be made on different threads.
std::atomic<int> connections{0};

} // namespace

std::optional<LineAddress> LineAddress::parse(const QString &text, QString *why)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // The text itself is never repeated: it may hold the very password it must not.
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))) {
        *why = QStringLiteral("the history's database is given as %1 (a socket folder as ?host=/run/postgresql)").arg(form);
        return std::nullopt;
    }
    const QUrlQuery query(url);
    // A password can stand in two places, before the @ or as an option, and both are refused here,
    // before any later message could quote a part of the URL.
    if (!url.password().isEmpty() || query.hasQueryItem(QStringLiteral("password"))) {
        *why = QStringLiteral("the history's URL must not hold the password: %1").arg(passwordAdvice());
        return std::nullopt;
    }
    if (!url.fragment().isEmpty()) {
        *why = QStringLiteral("the history's URL takes no fragment (#...): %1").arg(form);
        return std::nullopt;
    }
    LineAddress a;
    a.host = url.host(QUrl::FullyDecoded);
    // -1 stands for no port given, which is also QSqlDatabase's own value for an unset port.
    a.port = url.port(-1);
    // The path keeps its leading slash, so /plant becomes plant; with no path the name is simply
    // empty. As it is decoded first, the check below also catches a slash written as %2F.
    a.database = url.path(QUrl::FullyDecoded).mid(1);
    a.user = url.userName(QUrl::FullyDecoded);
    if (a.database.contains(u'/')) {
        *why = QStringLiteral("the history's URL names one database after the host, not '%1'").arg(a.database);
        return std::nullopt;
    }
    QStringList options;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!takenOptions.contains(key)) {
            *why = QStringLiteral("the history's URL takes no option '%1' (it takes %2)")
                       .arg(key, takenOptions.join(QStringLiteral(", ")));
            return std::nullopt;
        }
        // The driver takes ';' for a separator, wherever it stands.
        if (value.contains(u';')) {
            *why = QStringLiteral("the history's URL option %1 cannot hold a ';'").arg(key);
            return std::nullopt;
        }
        options << key + u'=' + quoted(value);
        // Kept apart from the options as well, so that explain() can look at the very file libpq
        // was told to read.
        if (key == QLatin1String("passfile"))
            a.passfile = value;
    }
    // A database that is gone from the network is given up on soon, not
    // after minutes of TCP's own retries: the rows wait locally meanwhile.
    if (!query.hasQueryItem(QStringLiteral("connect_timeout")))
        options << QStringLiteral("connect_timeout='5'");
    // These cannot be set in the URL, as takenOptions lacks them. tcp_user_timeout counts
    // milliseconds, the others seconds or probes: a silent connection is probed after 10 s, then
    // given up after two unanswered probes 5 s apart, some 20 s in all.
    options << QStringLiteral("tcp_user_timeout='10000'") << QStringLiteral("keepalives_idle='10'")
            << QStringLiteral("keepalives_interval='5'") << QStringLiteral("keepalives_count='2'");
    a.options = options.join(u';');
    // More than a text for display: sendAll() passes it to unsent() and unsentCount() as the
    // destination, so a change in how it is written changes which rows they look for.
    a.shown = url.toString(QUrl::RemovePassword | QUrl::FullyEncoded);
    return a;
}

// Empty on success. The connection's name stays registered even when opening fails; connectLine()
// then removes it through closeLine().
QString LineAddress::open(const QString &connection, const QString &program) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    if (!db.isValid())
        return QStringLiteral("Qt's PostgreSQL driver is missing (install libqt6sql6-psql)");
    db.setHostName(host);
    db.setPort(port);
    db.setDatabaseName(database);
    db.setUserName(user);
    // A name given in the URL wins; otherwise the server sees the program's.
    QString all = options;
    if (!all.contains(QLatin1String("application_name=")))
        all += QStringLiteral(";application_name=") + quoted(program);
    db.setConnectOptions(all);
    if (!db.open())
        return explain(db.lastError(), passfile);
    // Set on the session, not as a startup option: a pooler in front of the
    // server may refuse those.
    QSqlQuery limit(db);
    // PostgreSQL reads a bare number here as milliseconds, so the timing value must count in them.
    if (!limit.exec(QStringLiteral("SET statement_timeout = %1").arg(timing().lineStatementTimeout.count())))
        return explain(limit.lastError());
    return {};
}

namespace {

// The password file libpq reads, when it is one that others may read: libpq
// passes over such a file with a warning on standard error only, where the
// window shows nothing.
QString passwordFileOthersMayRead(const QString &passfile)
{
    // The same order as libpq's: the passfile option, then PGPASSFILE, then the file in the home
    // folder.
    QString file = passfile.isEmpty() ? qEnvironmentVariable("PGPASSFILE") : passfile;
    if (file.isEmpty())
        file = QDir::homePath() + QStringLiteral("/.pgpass");
    const QFileInfo info(file);
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Any permission beyond the owner's counts: mode 0640 gives the file's name, 0600 gives an
    // empty text. So does a missing file, and explain() then falls back to the general advice.
    return info.isFile() && (info.permissions() & others) ? file : QString();
}

} // namespace

QString LineAddress::explain(const QSqlError &error, const QString &passfile)
{
    // The server's own words are preferred to Qt's; simplified() puts a message of several lines
    // on one line with single spaces.
    QString text = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).simplified();
    // libpq's prefix says nothing a person needs.
    text.remove(QStringLiteral("FATAL: ")).remove(QStringLiteral("FATAL:  "));
    if (text.contains(QLatin1String("password authentication failed")) || text.contains(QLatin1String("authentication failed")))
        return QStringLiteral("it refused the login (%1): the password in ~/.pgpass or PGPASSFILE is wrong or missing for "
                              "this host, port, database and user")
            .arg(text);
    if (text.contains(QLatin1String("no password supplied"))) {
        const QString open = passwordFileOthersMayRead(passfile);
        return QStringLiteral("it asks for a password and none was found (%1): %2")
            .arg(text, open.isEmpty() ? passwordAdvice()
                                      : QStringLiteral("libpq passes over the password file %1, as others may read it "
                                                       "(chmod 600 %1)")
                                            .arg(open));
    }
    return text;
}

// Recognises the two sentences explain() begins with for a login, so their wording must be changed
// in both places together.
bool LineAddress::isLoginProblem(const QString &explained)
{
    return explained.startsWith(QLatin1String("it refused the login")) || explained.startsWith(QLatin1String("it asks for"));
}

LineSender::LineSender(QString localFile, LineAddress address, QString program, std::function<void(const Status &)> report)
    : _localFile(std::move(localFile)),
      _address(std::move(address)),
      _program(std::move(program)),
      _report(std::move(report)),
      _pause(timing().lineRetryFirst)
{
    // Only names are settled here. The timer and the connections are made later, in start() and
    // sendAll(), because Qt ties them to the thread that makes them.
    const int n = ++connections;
    _local = QStringLiteral("tavlo-history-outbox-%1").arg(n);
    _line = QStringLiteral("tavlo-history-line-%1").arg(n);
}

LineSender::~LineSender() = default;

void LineSender::start()
{
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    connect(_retry, &QTimer::timeout, this, [this] { sendAll(); });
    sendAll();
}

void LineSender::kick()
{
    // A new row says the world may have changed: try at once, and soon again.
    _pause = timing().lineRetryFirst;
    // A timer still pending from an earlier failure is not stopped: if this pass succeeds, it
    // merely causes one more pass.
    sendAll();
}

void LineSender::retryLater()
{
    // Starting a running timer restarts it, so one retry at most is pending. With a first pause of
    // 2 s and a longest of 15 s, the waits would be 2, 4, 8, 15, 15.
    _retry->start(_pause);
    _pause = std::min(_pause * 2, timing().lineRetryLongest);
}

// An open connection is kept from batch to batch and pass to pass, so the table is prepared once
// for each connection, not for each send.
bool LineSender::connectLine(QString *why)
{
    if (_lineOpen)
        return true;
    *why = _address.open(_line, _program);
    if (why->isEmpty()) {
        QSqlDatabase db = QSqlDatabase::database(_line, false);
        *why = HistoryDatabase::prepareLine(db);
    }
    _lineOpen = why->isEmpty();
    if (!_lineOpen)
        closeLine();
    return _lineOpen;
}

void LineSender::closeLine()
{
    _lineOpen = false;
    {
        // The handle must be gone before removeDatabase(), which otherwise warns that the
        // connection is still in use; hence the inner block. The false keeps Qt from opening the
        // connection just to close it.
        QSqlDatabase db = QSqlDatabase::database(_line, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(_line);
}

void LineSender::sendAll()
{
    if (_finished)
        return;
    _status.idle = false;
    QString why;
    // A file deleted or replaced meanwhile is not where the rows are now.
    if (_localOpen && HistoryDatabase::fileIdentity(_localFile) != _localIdentity)
        closeLocal();
    if (!_localOpen) {
        why = HistoryDatabase::openLocal(_local, _localFile);
        _localOpen = why.isEmpty();
        // Taken after opening, since opening may have made the file.
        _localIdentity = HistoryDatabase::fileIdentity(_localFile);
        if (!_localOpen) {
            QSqlDatabase::removeDatabase(_local);
            why = QStringLiteral("the local history cannot be read: ") + why;
        }
    }
    // Batches of up to 200 until none is left: 450 rows go as 200, 200 and 50, and a fourth, empty
    // read ends the loop. Any failure fills why and ends it too; without that, rows that could not
    // be marked would be read again endlessly.
    while (why.isEmpty()) {
        QSqlDatabase local = QSqlDatabase::database(_local, false);
        const std::vector<AttemptRecord> rows = HistoryDatabase::unsent(local, _address.shown, 200, &why);
        if (!why.isEmpty() || rows.empty())
            break;
        // Reached only when rows are waiting, so an empty outbox never opens a connection to the
        // line.
        if (!connectLine(&why))
            break;
        {
            // This handle lives in its own block so that it is gone before closeLine() removes the
            // connection.
            QSqlDatabase line = QSqlDatabase::database(_line, false);
            why = HistoryDatabase::sendToLine(line, rows);
        }
        if (!why.isEmpty()) {
            closeLine(); // a server that went away leaves the connection broken
            break;
        }
        QStringList ids;
        for (const AttemptRecord &r : rows)
            ids << r.id;
        // Should this fail, the rows are sent again later: the line takes each once.
        why = HistoryDatabase::markSent(local, ids);
        if (why.isEmpty())
            _status.sent += qint64(rows.size());
    }
    // When the local file could not be opened, the count of waiting rows stays as the last pass
    // left it.
    if (_localOpen) {
        QSqlDatabase local = QSqlDatabase::database(_local, false);
        _status.waiting = HistoryDatabase::unsentCount(local, _address.shown);
    }
    _status.problem = why;
    _status.idle = why.isEmpty();
    if (!why.isEmpty())
        retryLater();
    else
        _pause = timing().lineRetryFirst;
    _report(_status);
}

void LineSender::finish()
{
    // Set first, so that a later kick() or timer does nothing. The destructor closes no
    // connection, so this must be called before the sender goes, on the thread that used the
    // connections.
    _finished = true;
    if (_retry)
        _retry->stop();
    if (_lineOpen)
        closeLine();
    if (_localOpen)
        closeLocal();
}

void LineSender::closeLocal()
{
    {
        QSqlDatabase db = QSqlDatabase::database(_local, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(_local);
    // Lets sendAll() open the file anew within the same pass when the old one was replaced.
    _localOpen = false;
}
