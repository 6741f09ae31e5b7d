#pragma once
// Helpers of the update tests: a small HTTP server on the loopback address, run by the test's own event loop, that
// answers each path as its route says (a whole body, a redirection, an endless body, or a body that stops halfway
// and keeps the connection open); the test's own Ed25519 key pairs and signatures; information files.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <sodium.h>

#include <memory>

namespace updatetest {

struct TRoute {
    enum TMode { Whole, Endless, Stall };
    TMode Mode = Whole;
    int Status = 200;
    QByteArray Body;
    QByteArray Location;        // a redirection's target
    bool AnnounceLength = true; // send Content-Length (Whole and Stall)
    qint64 StallAfter = 0;      // Stall: the bytes sent before the server goes quiet
};

class TUpdateServer {
public:
    TUpdateServer()
    {
        FServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                FSockets.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { Read(socket); });
            }
        });
    }
    ~TUpdateServer()
    {
        for (const QPointer<QTcpSocket>& socket : FSockets)
            if (socket)
                socket->abort();
        // The sockets are the server's children and go with it.
    }
    bool Listening() const { return FServer.isListening(); }
    QString Address(const QString& Path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(FServer.serverPort()).arg(Path);
    }
    void Route(const QString& Path, const TRoute& Route) { FRoutes.insert(Path, Route); }
    // The paths asked for, in order.
    QStringList Requests;

private:
    void Read(QTcpSocket* Socket)
    {
        QByteArray& buffer = FBuffers[Socket];
        buffer += Socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        buffer.clear();
        const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
        Requests.append(path);
        Answer(Socket, FRoutes.value(path, TRoute{TRoute::Whole, 404, "not here"}));
    }

    void Answer(QTcpSocket* Socket, const TRoute& Route)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(Route.Status) +
                          (Route.Status == 200       ? " OK"
                           : Route.Status / 100 == 3 ? " Found"
                                                     : " Not Found") +
                          "\r\n";
        head += "Connection: close\r\nContent-Type: application/octet-stream\r\n";
        if (!Route.Location.isEmpty())
            head += "Location: " + Route.Location + "\r\n";
        if (Route.Mode != TRoute::Endless && Route.AnnounceLength)
            head += "Content-Length: " + QByteArray::number(Route.Body.size()) + "\r\n";
        head += "\r\n";
        Socket->write(head);
        switch (Route.Mode) {
        case TRoute::Whole:
            Socket->write(Route.Body);
            QObject::connect(Socket, &QTcpSocket::bytesWritten, Socket, [Socket] {
                if (Socket->bytesToWrite() == 0)
                    Socket->disconnectFromHost();
            });
            break;
        case TRoute::Stall:
            Socket->write(Route.Body.left(Route.StallAfter));
            break;
        case TRoute::Endless: {
            // Chunks for as long as the client reads, with a limit far beyond any bound of the tests.
            auto sent = std::make_shared<qint64>(0);
            const auto more = [Socket, sent] {
                static const QByteArray chunk(64 * 1024, 'x');
                while (Socket->state() == QAbstractSocket::ConnectedState && Socket->bytesToWrite() < 256 * 1024 &&
                       *sent < 512LL * 1024 * 1024) {
                    Socket->write(chunk);
                    *sent += chunk.size();
                }
            };
            QObject::connect(Socket, &QTcpSocket::bytesWritten, Socket, more);
            more();
            break;
        }
        }
    }

    QTcpServer FServer;
    QList<QPointer<QTcpSocket>> FSockets;
    QHash<QTcpSocket*, QByteArray> FBuffers;
    QHash<QString, TRoute> FRoutes;
};

struct TKeyPair {
    QByteArray Public; // 32 bytes
    QByteArray Secret; // 64 bytes
};

inline TKeyPair MakeKeyPair()
{
    TKeyPair pair;
    pair.Public.resize(crypto_sign_PUBLICKEYBYTES);
    pair.Secret.resize(crypto_sign_SECRETKEYBYTES);
    if (sodium_init() >= 0)
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.Public.data()),
                            reinterpret_cast<unsigned char*>(pair.Secret.data()));
    return pair;
}

// The base64 signature of Bytes made with Secret.
inline QString Sign(const QByteArray& Bytes, const QByteArray& Secret)
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(Bytes.constData()), (unsigned long long)Bytes.size(),
                         reinterpret_cast<const unsigned char*>(Secret.constData()));
    return QString::fromLatin1(signature.toBase64());
}

// An information file with one META line per tag, in the order given.
inline QByteArray InformationFile(const QList<QPair<QString, QString>>& Tags)
{
    QByteArray text = "<HTML><HEAD>\r\n";
    for (const auto& [name, value] : Tags)
        text += QStringLiteral("<META NAME=\"%1\" CONTENT=\"%2\">\r\n").arg(name, value).toUtf8();
    return text + "</HEAD></HTML>\r\n";
}

// Bytes that look like an installer: Size bytes of a pattern.
inline QByteArray InstallerBytes(qsizetype Size)
{
    QByteArray bytes(Size, '\0');
    for (qsizetype i = 0; i < Size; ++i)
        bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

} // namespace updatetest
