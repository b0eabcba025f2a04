#pragma once

#include "ui/linksecurity.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

class QTcpSocket;

/// A failure to open the link to the order server or to send on it; what() is the user's text.
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// \brief The client's TCP link to the order server, opened around one exchange.
///
/// Setting it connected opens a fresh connection before returning (a stale one is closed
/// first, so its late reply is never read as the new exchange's; over TLS, see setSecurity(), the
/// handshake has checked the server's certificate by then); Send() returns once the whole text
/// has been written as UTF-8. While either waits, for at most waitLimit(), the cursor shows that
/// the program is busy and the windows keep painting; what the user does meanwhile is dropped
/// (UserInputDiscarder), and nothing is delivered. Received data is announced on the UI thread by
/// dataIn(), once per piece that arrives, at most readLimit bytes a piece.
///
/// Handlers never run inside one another: while a dataIn() handler or any other of the program's
/// handlers runs (RunningHandlers; a modal box it opens runs an event loop of its own), the link
/// reads nothing more, and the server is held back by TCP once the bounded read buffer is full.
/// Once the handler has returned, the next piece is delivered from the event loop if the link is
/// still open.
///
/// A connection that the server closes or resets is closed on this side too, and announced by
/// closedByServer() once everything received before has been delivered.
class ServerLink : public QObject {
    Q_OBJECT

public:
    /// Longest wait for the connection to open or for the text to be written, unless
    /// setWaitLimit() says otherwise.
    static constexpr std::chrono::milliseconds maxWait{5000};
    /// Most bytes the link holds and hands to one dataIn().
    static constexpr qint64 readLimit = 64 * 1024;

    explicit ServerLink(QObject* parent = nullptr);
    ~ServerLink() override;

    void setRemoteHost(const QString& host) { m_remoteHost = host; }
    [[nodiscard]] QString remoteHost() const { return m_remoteHost; }
    void setRemotePort(quint16 port) { m_remotePort = port; }
    [[nodiscard]] quint16 remotePort() const { return m_remotePort; }
    /// The one source of the link's time: how long it waits before it gives up.
    void setWaitLimit(std::chrono::milliseconds limit) { m_waitLimit = limit; }
    [[nodiscard]] std::chrono::milliseconds waitLimit() const { return m_waitLimit; }
    /// Plain TCP or TLS for the connections opened from now on.
    void setSecurity(const LinkSecurity& security) { m_sockets.setSecurity(security); }

    [[nodiscard]] bool connected() const;
    /// Opens (true) or closes (false) the connection; closing is safe inside a dataIn() handler.
    /// \throws LinkError naming the host and port when the connection cannot be opened, or saying
    /// why TLS refused it
    void setConnected(bool connected);

    /// \throws LinkError when the link is closed, breaks while writing, or the text cannot be written
    /// in time; the link is closed then
    void Send(const QString& text);

signals:
    void dataIn(const QString& text);
    void closedByServer();

private:
    void open();
    void close();
    [[nodiscard]] bool waitFor(const std::function<bool()>& done);
    void scheduleDelivery();
    void deliverNext();
    void resumeDelivery();
    [[nodiscard]] std::string failureText(const QString& action, const QString& reason) const;

    QString m_remoteHost;
    quint16 m_remotePort = 0;
    std::chrono::milliseconds m_waitLimit = maxWait;
    LinkSockets m_sockets;
    QPointer<QTcpSocket> m_socket;
    // Keeps a character split across two reads whole.
    QStringDecoder m_decoder;
    // A dataIn() or closedByServer() handler runs, or the link waits: nothing is delivered until
    // that is over.
    bool m_busy = false;
    bool m_deliveryScheduled = false;
};
