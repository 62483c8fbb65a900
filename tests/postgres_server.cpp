/*
 * Gives a test a private PostgreSQL server. The constructor finds the installed binaries, prepares
 * a temporary folder, runs initdb and starts the server on a free loopback port; stop() and
 * start() can then restart it on the same port and data. The server tools run through
 * runAsServer(), which sets _error on failure and clears it on success, whereas query() only ever
 * sets it. pause() and resume() freeze and thaw the server's processes by signal. url(),
 * passwordFile() and environment() together give a client program what it needs to log in over
 * TCP.
 */
#include "postgres_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// A port of the loopback that nothing listens on now.
int freePort()
{
    // The address is bound with port 0, so the kernel picks a free port and getsockname() reads it
    // back. Nothing holds the port after the close, and 0 means that no port was found.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The newest server Debian installed: /usr/lib/postgresql/15/bin.
QString serverFolder()
{
    // Versions are compared as numbers, so 15 beats 9 although it sorts before it as text. A name
    // that is no number counts as 0 and is never chosen, and a folder without initdb is passed
    // over.
    const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QString best;
    for (const QString &v : versions)
        if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(v)) && v.toInt() > best.toInt())
            best = v;
    return best.isEmpty() ? QString() : QStringLiteral("/usr/lib/postgresql/%1/bin").arg(best);
}

// Shared by all server objects in the process, because Qt connection names are process-wide.
int connections = 0;

} // namespace

PostgresServer::PostgresServer()
{
    _bin = serverFolder();
    if (_bin.isEmpty()) {
        _error = QStringLiteral("PostgreSQL's server is not installed (the Debian package postgresql)");
        return;
    }
    _root = ::geteuid() == 0;
    _folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavlo-pg-XXXXXX"));
    if (_root) {
        // The server runs as postgres, which must own its folder.
        const passwd *postgres = ::getpwnam("postgres");
        if (!postgres || ::chown(QFile::encodeName(_folder->path()).constData(), postgres->pw_uid, postgres->pw_gid) != 0) {
            _error = QStringLiteral("the user postgres cannot be given %1").arg(_folder->path());
            return;
        }
    }
    _data = _folder->filePath(QStringLiteral("data"));
    _socket = _folder->path();
    _log = _folder->filePath(QStringLiteral("server.log"));
    // The superuser made here, tavlo, is the one query() logs in as. The C locale keeps sorting
    // and messages independent of the machine, and --no-sync skips flushing data that is thrown
    // away anyway.
    if (!runAsServer({_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), _data, QStringLiteral("-U"),
                      QStringLiteral("tavlo"), QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"),
                      QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C")}))
        return;
    // Another test may take a free port between the look and the start: then another.
    for (int tries = 0; tries < 5; ++tries) {
        // A failed try leaves its text in _error and a later success clears it, so after five
        // failures error() tells of the last one.
        _port = freePort();
        if (start())
            return;
    }
}

PostgresServer::~PostgresServer()
{
    // A stopped process cannot act on a shutdown request, so stop() would wait in vain without
    // this.
    if (_paused) // a test that failed while it was stopped
        resume();
    if (_port > 0 && _error.isEmpty())
        stop();
}

bool PostgresServer::runAsServer(const QStringList &command, int timeoutMs)
{
    QProcess p;
    // The folder belongs to the user the command runs as, who might not be able to enter the
    // test's own current directory.
    p.setWorkingDirectory(_folder->path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The double dash ends runuser's options, so that -D and the like reach the command.
    if (_root)
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + command);
    else
        p.start(command.front(), command.mid(1));
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QFile log(_log);
        // The end of the server's log is added because pg_ctl itself says little about why a start
        // failed. During initdb there is no log yet, and that part stays empty.
        _error = QStringLiteral("%1 failed: %2 %3")
                     .arg(command.front(), QString::fromLocal8Bit(p.readAll()),
                          log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(2000)) : QString());
        return false;
    }
    _error.clear();
    return true;
}

bool PostgresServer::start()
{
    // With -w pg_ctl returns only once the server accepts connections, so a test can connect as
    // soon as this gives true. Turning fsync off gains speed at the cost of crash safety, which
    // throwaway data does not need.
    return runAsServer({_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), _data, QStringLiteral("-l"), _log,
                        QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                        QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(_port).arg(_socket),
                        QStringLiteral("start")});
}

bool PostgresServer::stop()
{
    // Fast mode breaks off open sessions instead of waiting for clients to leave, so a connection
    // left open by a test does not hold up the stop.
    return runAsServer({_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), _data, QStringLiteral("-m"),
                        QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
}

QStringList PostgresServer::query(const QString &statement, const QString &database)
{
    const QString name = QStringLiteral("test-postgres-%1").arg(++connections);
    QStringList out;
    {
        // The inner block destroys the connection and query objects before removeDatabase(), which
        // otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // libpq takes a host that begins with a slash as the folder of the Unix socket. The port
        // is still needed, as it is part of the socket file's name.
        db.setHostName(_socket);
        db.setPort(_port);
        db.setUserName(QStringLiteral("tavlo"));
        db.setDatabaseName(database);
        if (!db.open()) {
            _error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (!q.exec(statement))
                _error = q.lastError().text();
            // After a failed statement next() gives false, so the list stays empty.
            while (q.next())
                out << q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

bool PostgresServer::addRole(const QString &name, const QString &password, bool withDatabase)
{
    // query() does not clear an older error, which would otherwise look like a failure of this
    // call.
    _error.clear();
    // The test's own names: nothing from outside goes into these statements.
    query(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(name, password));
    // A call of its own, since CREATE DATABASE cannot run inside the implicit transaction of
    // several statements sent together. The unquoted name is folded to lower case by the server,
    // so names should be given in lower case to match url().
    if (_error.isEmpty() && withDatabase)
        query(QStringLiteral("CREATE DATABASE %1 OWNER %1").arg(name));
    return _error.isEmpty();
}

bool PostgresServer::signalServer(int signal)
{
    // The server's first process (its pid is the first line of postmaster.pid),
    // first: stopped, it starts no other; then every process it started,
    // found by their parent: only this server's.
    QFile pidFile(_data + QStringLiteral("/postmaster.pid"));
    const qint64 server = pidFile.open(QIODevice::ReadOnly) ? pidFile.readLine().trimmed().toLongLong() : 0;
    if (server <= 0 || ::kill(pid_t(server), signal) != 0) {
        _error = QStringLiteral("the server's process cannot be signalled");
        return false;
    }
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (entry.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        // For "4321 (postgres) S 4300 ..." the text after the parenthesis and space is "S 4300
        // ...", whose field 1 is the parent, 4300. The last parenthesis is sought because a
        // command's name may contain one.
        const QByteArray text = stat.readAll();
        // After the command's name in parentheses: the state, then the parent.
        // A process that ended since the look needs no signal.
        if (text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong() == server
            && ::kill(pid_t(entry.toLongLong()), signal) != 0 && errno != ESRCH) {
            _error = QStringLiteral("the server's process %1 cannot be signalled").arg(entry);
            return false;
        }
    }
    return true;
}

bool PostgresServer::pause()
{
    _paused = signalServer(SIGSTOP);
    return _paused;
}

bool PostgresServer::resume()
{
    // A failed attempt leaves _paused set, so the destructor tries once more.
    _paused = !signalServer(SIGCONT);
    return !_paused;
}

QString PostgresServer::url(const QString &role, const QString &database) const
{
    // Without a database the role's name serves for both, matching what addRole() creates.
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(role).arg(_port).arg(database.isEmpty() ? role : database);
}

QString PostgresServer::passwordFile(const QString &role, const QString &password, const QString &name, const QString &database)
{
    const QString path = _folder->filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Set before the password is written; libpq ignores a password file that group or others
        // can read.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // The fields are host, port, database, role and password. The host must be spelled as in
        // url(), because libpq compares it as text.
        f.write(QStringLiteral("127.0.0.1:%1:%2:%3:%4\n")
                    .arg(_port)
                    .arg(database.isEmpty() ? role : database, role, password)
                    .toUtf8());
    }
    return path;
}

QProcessEnvironment PostgresServer::environment(const QString &passwordFile, const QString &state) const
{
    // Starting from the test's own environment keeps PATH and the like; only the password file and
    // the state folder are replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSFILE"), passwordFile);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    return env;
}

} // namespace TestSupport
