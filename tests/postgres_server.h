#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace TestSupport {

// A PostgreSQL server of the test's own (Debian's postgresql), made with
// initdb in a temporary folder and listening on a free TCP port of the
// loopback and on a Unix socket in that folder; stopped and removed with the
// object. Run as the package's postgres user when the test runs as root (the
// server refuses root). The test's own connections go through the socket,
// without a password; the loopback asks for a password (SCRAM), as a line's
// database would.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Why it could not be made or started; empty once it runs.
    const QString &error() const { return _error; }
    bool start();
    bool stop();
    int port() const { return _port; }

    // A role that may log in with its password over the loopback, owning a
    // database of the same name (or none).
    bool addRole(const QString &name, const QString &password, bool withDatabase = true);
    // Every process of the server stopped (SIGSTOP), as a server that hangs:
    // its connections stay open and nothing answers; and going on again.
    bool pause();
    bool resume();
    // A statement as the server's superuser, through the socket; the first
    // column of every row it gives.
    QStringList query(const QString &statement, const QString &database = QStringLiteral("postgres"));

    // postgresql://ROLE@127.0.0.1:PORT/DATABASE (the role's own unless
    // named): never with the password.
    QString url(const QString &role, const QString &database = {}) const;
    // A password file (libpq's) that gives this password for the role's
    // database (or the one named); the environment of a program that reads it.
    QString passwordFile(const QString &role, const QString &password, const QString &name, const QString &database = {});
    QProcessEnvironment environment(const QString &passwordFile, const QString &state) const;

private:
    bool runAsServer(const QStringList &command, int timeoutMs = 60000);
    bool signalServer(int signal);

    std::unique_ptr<QTemporaryDir> _folder;
    QString _data, _socket, _bin, _log;
    int _port = 0;
    bool _root = false;
    bool _paused = false;
    QString _error;
};

} // namespace TestSupport
