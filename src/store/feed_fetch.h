#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

// One file fetched from a firmware feed's server, and nothing more sent than
// the request for it: HTTPS only (a redirect to a plain http address is
// refused), the system's certificate store (and a CA the command line adds)
// with the host's name checked, the proxy the environment names, no cookies,
// no cache, nothing unpacked on the way. Bounded in size and in time: a
// server that stalls, trickles or sends more than it should is cut off.
namespace FeedFetch {

struct Limits
{
    qint64 maxBytes = 0;
    // The exact size the file must have; -1 when only maxBytes bounds it.
    qint64 expectedBytes = -1;
};

struct Result
{
    QByteArray body;
    // Why the file was not fetched, in one sentence; empty when it was.
    QString error;
    // The server could not be reached at all (offline, no such host, no
    // answer): as opposed to a server that answered and was refused.
    bool unreachable = false;
    int status = 0; // the HTTP status, when there was one
};

using Progress = std::function<void(qint64 received, qint64 total)>;

// Fetches the address. The progress is told as bytes arrive.
QCoro::Task<Result> get(QUrl url, Limits limits, Progress progress = {});

// Trusts the certificates in the PEM file as well as the system's (a test's
// own CA, a company's). Why not, in one sentence; empty once they are trusted.
QString trustCaFile(const QString &path);

// What goes with every request: the program's name and version.
QByteArray userAgent();

} // namespace FeedFetch
