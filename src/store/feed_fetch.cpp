/*
 * Fetches one file over HTTPS as a coroutine and turns the outcome into a Result with either a
 * body or a one-sentence error. get() builds the request, connects handlers for redirects,
 * certificate errors, headers and data, then suspends until the reply finishes. Those handlers and
 * two timers share get()'s local state: a handler that wants the transfer ended records its reason
 * and aborts the reply. After the wait, that reason takes precedence; without one, judge() reads
 * the verdict from the reply. Certificates added through trustCaFile() count for requests built
 * afterwards, so it has to be called before get().
 */
#include "feed_fetch.h"

#include "common/timing.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

namespace FeedFetch {

namespace {

QNetworkAccessManager &manager()
{
    // Made on the first call, with the proxy setting applied before any request goes out. A
    // network manager belongs to the thread that made it, so later fetches must start on the
    // thread of the first.
    static QNetworkAccessManager *made = [] {
        // https_proxy, no_proxy and the desktop's settings, as every program of the desktop honours them.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        auto *m = new QNetworkAccessManager; // lives until the process ends
        // Under this policy a redirect waits until redirectAllowed() is emitted on the reply; the
        // redirected handler in get() does that after checking the scheme.
        m->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
        return m;
    }();
    return *made;
}

QList<QSslCertificate> &addedCas()
{
    static QList<QSslCertificate> cas;
    return cas;
}

QString shownHost(const QUrl &url)
{
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

bool unreachableError(QNetworkReply::NetworkError e)
{
    // judge() asks this when no HTTP status came. Errors not listed still fail the fetch, but
    // without the unreachable flag.
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::UnknownProxyError: return true;
    default: break;
    }
    return false;
}

QNetworkRequest requestFor(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    // Nothing is unpacked on the way: the metadata is checked as it was signed,
    // and a body that inflates stays within the bounds below.
    request.setRawHeader("Accept-Encoding", "identity");
    // Not the desktop's language either: the server learns nothing of the user.
    request.setRawHeader("Accept-Language", "*");
    // Nothing is kept or sent back: no cookie, no cache.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A password that another address carried (a private feed on the same
    // server) is not sent with one that carries none.
    if (url.password().isEmpty())
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setMaximumRedirectsAllowed(5);
    // A copy of the default configuration: the added certificates join the system's for this
    // request, and the process-wide default stays as it was.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!addedCas().isEmpty())
        tls.addCaCertificates(addedCas());
    request.setSslConfiguration(tls);
    return request;
}

// How long bytes take at the slowest rate a transfer may have.
std::chrono::milliseconds transferTime(qint64 bytes)
{
    // The rate is in bytes per second: 1,000,000 bytes at 50,000 per second give 20,000 ms. The
    // floor of 1 keeps a rate of zero from dividing by zero.
    return std::chrono::milliseconds(bytes * 1000 / std::max<long long>(1, timing().feedSlowestRate));
}

std::chrono::milliseconds since(const QElapsedTimer &t)
{
    return std::chrono::milliseconds(t.elapsed());
}

QString seconds(std::chrono::milliseconds t)
{
    return QString::number(double(t.count()) / 1000.0, 'g', 3);
}

QString notHttps(const QUrl &url, const QUrl &to)
{
    return QStringLiteral("The server %1 sent the request on to %2, which is not an https address; only https is taken.")
        .arg(shownHost(url), to.toString(QUrl::RemovePassword));
}

// What the finished reply says of the transfer: an error in one sentence,
// and no body, unless the server sent the whole file with success.
void judge(Result &out, QNetworkReply &reply, const QUrl &url, const Limits &limits, const QString &tlsErrors)
{
    const QNetworkReply::NetworkError error = reply.error();
    // Looked at before the status: a failed handshake brings no HTTP status either, and would
    // otherwise be told as a server that cannot be reached.
    if (error == QNetworkReply::SslHandshakeFailedError) {
        out.error = QStringLiteral("The certificate of %1 does not verify (%2); the connection was refused.")
                        .arg(shownHost(url), tlsErrors.isEmpty() ? reply.errorString() : tlsErrors);
        return;
    }
    if (error != QNetworkReply::NoError && out.status == 0) {
        out.unreachable = unreachableError(error);
        out.error = QStringLiteral("The server %1 cannot be reached: %2.").arg(shownHost(url), reply.errorString());
        return;
    }
    // A redirect Qt does not follow itself (to a file, say) ends here, unfollowed.
    const QUrl target = url.resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
    // url is the address that answered last. Without a Location header the target resolves to url
    // itself, and the reply falls through to the plain status message below.
    if (out.status >= 300 && out.status < 400 && target != url) {
        out.error = target.scheme() != QLatin1String("https")
                        ? notHttps(url, target)
                        : QStringLiteral("The server %1 sent the request on to %2, which "
                                         "was not followed: %3.")
                              .arg(shownHost(url), target.toString(QUrl::RemovePassword), reply.errorString());
        return;
    }
    // Other success codes, such as 204 or 206, are refused too. The status stays in the result,
    // which lets FeedStore::fetch() tell a missing signature (404) from other failures.
    if (out.status != 200) {
        out.error = QStringLiteral("The server %1 answered %2 %3 for %4.")
                        .arg(shownHost(url))
                        .arg(out.status)
                        .arg(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), url.fileName());
        return;
    }
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    // The size the caller expects outranks the header, and -1 means neither is known. With 1000
    // expected and 900 received, the message says 900 of 1000 even if the header announced 900.
    const qint64 announced = limits.expectedBytes >= 0 ? limits.expectedBytes : length.isValid() ? length.toLongLong() : -1;
    if (error != QNetworkReply::NoError || (announced >= 0 && out.body.size() != announced)) {
        out.error = announced >= 0 ? QStringLiteral("The server %1 sent %2 of the %3 bytes of %4; the transfer was cut short.")
                                         .arg(shownHost(url))
                                         .arg(out.body.size())
                                         .arg(announced)
                                         .arg(url.fileName())
                                   : QStringLiteral("The transfer of %1 from %2 broke off: %3.")
                                         .arg(url.fileName(), shownHost(url), reply.errorString());
    }
}

} // namespace

QByteArray userAgent()
{
    return QByteArrayLiteral("tavlo-updater/" TAVLO_VERSION);
}

QString trustCaFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    // Reads at most 1 MiB; certificates beyond that are not seen.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.read(1 << 20), QSsl::Pem);
    if (certificates.isEmpty())
        return QStringLiteral("%1 holds no PEM certificate").arg(path);
    // Appended to those of earlier calls, not put in their place.
    addedCas() << certificates;
    return {};
}

// The parameters are taken by value so that they live in the coroutine's frame; the handlers below
// refer to them after the caller's own variables may be gone.
QCoro::Task<Result> get(QUrl url, Limits limits, Progress progress)
{
    Result out;
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        out.error = QStringLiteral("%1 is not an https address, and a feed is fetched over https only.")
                        .arg(url.toString(QUrl::RemovePassword));
        co_return out;
    }
    QObject context; // every connection below ends with this call
    QPointer<QNetworkReply> reply = manager().get(requestFor(url));
    // Deletion is deferred because this may run while a signal of the reply is still being
    // delivered. It covers every co_return below.
    const auto cleanup = qScopeGuard([&] {
        if (reply)
            reply->deleteLater();
    });
    QUrl at = url; // the server that answers: after a redirect, the one it led to
    QString stop;  // why the transfer was cut off here
    QString tlsErrors;
    // The first reason wins. It is stored before abort(), which itself makes the reply finish with
    // an error that would say nothing of the cause.
    const auto cutOff = [&](const QString &why) {
        if (stop.isEmpty())
            stop = why;
        if (reply)
            reply->abort();
    };
    // An exact size takes the place of maxBytes: a cabinet offered with 5,000 bytes is cut off at
    // the 5,001st.
    const qint64 cap = limits.expectedBytes >= 0 ? limits.expectedBytes : limits.maxBytes;
    QTimer stall, deadline;
    stall.setSingleShot(true);
    deadline.setSingleShot(true);
    QObject::connect(&stall, &QTimer::timeout, &context, [&] {
        cutOff(QStringLiteral("The server %1 sent nothing for %2 seconds; it has stalled.")
                   .arg(shownHost(at), seconds(timing().feedStall)));
    });
    QElapsedTimer started;
    started.start();
    // With no expected size this is the base deadline alone, until the headers announce a length.
    // With 30 s as base, 1,000,000 bytes expected and 50,000 per second, it is 50 s.
    std::chrono::milliseconds allowed = timing().feedDeadline + transferTime(std::max<qint64>(0, limits.expectedBytes));
    QObject::connect(&deadline, &QTimer::timeout, &context, [&] {
        cutOff(QStringLiteral("The server %1 did not send %2 within %3 seconds; it is too slow.")
                   .arg(shownHost(at), url.fileName(), seconds(allowed)));
    });
    QObject::connect(reply, &QNetworkReply::redirected, &context, [&](const QUrl &to) {
        if (to.scheme() != QLatin1String("https")) {
            cutOff(notHttps(at, to));
        } else if (reply) {
            // Later messages must name the server that now answers, and a further redirect is
            // reported as coming from it.
            at = to;
            emit reply->redirectAllowed();
        }
    });
    // Gathers the texts for judge() and nothing else. As ignoreSslErrors() is not called, Qt ends
    // the connection with a handshake error.
    QObject::connect(reply, &QNetworkReply::sslErrors, &context, [&](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &e : errors)
            texts << e.errorString();
        tlsErrors = texts.join(QStringLiteral("; "));
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap) {
            cutOff(QStringLiteral("The server %1 announces %2 bytes for %3, more than the %4 it may have.")
                       .arg(shownHost(at))
                       .arg(length.toLongLong())
                       .arg(url.fileName())
                       .arg(cap));
        } else if (length.isValid() && limits.expectedBytes < 0) {
            // A large catalogue on a slow line gets the time its size takes, as a cabinet does.
            allowed = timing().feedDeadline + transferTime(length.toLongLong());
            // The time already spent counts: 50 s allowed with 4 s gone leaves 46. The floor of 1
            // ms keeps the interval positive when the time is already over.
            deadline.start(std::max<std::chrono::milliseconds>(allowed - since(started), std::chrono::milliseconds(1)));
        }
    });
    const auto take = [&] {
        // Asks for one byte more than may still come, which is enough to notice an overrun without
        // holding more in the body. With a cap of 100 and 60 bytes held it asks for 41; reaching
        // 101 cuts the transfer off.
        const QByteArray chunk = reply->read(cap + 1 - out.body.size());
        out.body += chunk;
        if (out.body.size() > cap) {
            cutOff(QStringLiteral("The server %1 sent more than the %2 bytes %3 may have.")
                       .arg(shownHost(at))
                       .arg(cap)
                       .arg(url.fileName()));
            return;
        }
        // Tells the running total, not the chunk. The second number is 0 when no size is expected
        // and the server announced none.
        if (progress && !chunk.isEmpty())
            progress(out.body.size(), limits.expectedBytes >= 0
                                          ? limits.expectedBytes
                                          : reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    };
    QObject::connect(reply, &QIODevice::readyRead, &context, [&] {
        stall.start(timing().feedStall);
        take();
    });
    // Started before any data, so connecting, the handshake and the wait for the first bytes must
    // fit in the stall time as well.
    stall.start(timing().feedStall);
    deadline.start(allowed);
    co_await qCoro(reply.data()).waitForFinished();
    // The reply may have been deleted during the wait; the QPointer is null then, and nothing can
    // be read from it.
    if (!reply) {
        out.error = QStringLiteral("The request for %1 was given up.").arg(url.toString(QUrl::RemovePassword));
        co_return out;
    }
    // This last read can itself exceed the cap and set stop, so stop is tested after it.
    if (stop.isEmpty() && reply->bytesAvailable() > 0)
        take(); // what came with the end
    // Becomes 0 when no HTTP answer came, which judge() relies on to recognise a server that was
    // not reached.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!stop.isEmpty()) {
        out.error = stop;
        out.body.clear();
        co_return out;
    }
    // Passes the address that answered, not the one asked for, so a redirected fetch blames the
    // right server.
    judge(out, *reply, at, limits, tlsErrors);
    if (!out.error.isEmpty())
        out.body.clear(); // nothing of a transfer that failed is taken
    co_return out;
}

} // namespace FeedFetch
