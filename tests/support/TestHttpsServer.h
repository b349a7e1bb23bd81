#pragma once

// A small HTTPS server on 127.0.0.1 for tests: it runs in the test's own thread (the client's local event
// loop drives it), answers GET requests from a table of paths and records what was asked.

#include <QHostAddress>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class TTestHttpsServer : public QTcpServer
{
public:
    struct TResponse
    {
        int status = 200;
        QByteArray body;
        bool silent = false; // read the request and never answer
        QByteArray location; // a redirect's target (with a 3xx status)
        int trickleMs = 0;   // send the answer one byte at a time, one every trickleMs
    };

    TTestHttpsServer(QSslCertificate certificate, QSslKey key)
        : FCertificate(std::move(certificate)), FKey(std::move(key))
    {
    }

    bool Start() { return listen(QHostAddress(QHostAddress::LocalHost), 0); }
    QString HostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }

    void Serve(const QString& path, const QByteArray& body, int status = 200) { FRoutes[path] = {status, body, false, {}, 0}; }
    void ServeSilently(const QString& path) { FRoutes[path] = {200, {}, true, {}, 0}; }
    void ServeRedirect(const QString& path, const QByteArray& location, int status = 302)
    {
        FRoutes[path] = {status, {}, false, location, 0};
    }
    // A server that keeps the line busy: a byte now and then, never silent for long.
    void ServeSlowly(const QString& path, const QByteArray& body, int trickleMs)
    {
        FRoutes[path] = {200, body, false, {}, trickleMs};
    }
    void Clear()
    {
        FRoutes.clear();
        Requests.clear();
    }

    QStringList Requests; // paths of the GET requests received, in order

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(FCertificate);
        socket->setPrivateKey(FKey);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
            Requests << path;
            const auto route = FRoutes.constFind(path);
            const TResponse response = route != FRoutes.cend() ? *route : TResponse{404, "not found", false, {}, 0};
            if (response.silent)
                return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n" +
                             "Content-Type: application/octet-stream\r\n" +
                             (response.location.isEmpty() ? QByteArray() : "Location: " + response.location + "\r\n") +
                             "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n" +
                             "Connection: close\r\n\r\n" + response.body;
            if (response.trickleMs <= 0) {
                socket->write(out);
                socket->disconnectFromHost();
                return;
            }
            auto* timer = new QTimer(socket);
            auto left = std::make_shared<QByteArray>(out);
            connect(timer, &QTimer::timeout, socket, [socket, timer, left] {
                socket->write(left->left(1));
                left->remove(0, 1);
                if (left->isEmpty()) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
            timer->start(response.trickleMs);
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
            socket->abort();
            socket->deleteLater();
        });
        socket->startServerEncryption();
    }

private:
    QSslCertificate FCertificate;
    QSslKey FKey;
    QMap<QString, TResponse> FRoutes;
};
