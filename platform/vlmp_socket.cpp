/*
 * Carries one TCP connection at a time between the handlers and Qt's event loop. Connect checks
 * its arguments, drops the old socket, wires a new one and starts it; Qt's signals then reach the
 * handlers through the lambdas made in Wire, a failed attempt through the connected handler with
 * an error code. generation_ ties those lambdas to their connection: once Close or the destructor
 * has raised it, they find a mismatch and do nothing. The timer runs from Connect until the
 * connection fails, ends or is closed.
 */
#include "platform/vlmp_socket.h"

#include "core/common/text_util.h"
#include "core/protocol/session.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <optional>

namespace velmar::platform {

namespace {

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::optional<quint16> PortNumber(std::string_view text)
{
    const std::string trimmed = Trim(text);
    // At most five digits reach stoi, so it can neither throw nor overflow. "65536" passes here
    // and fails the range below; "+80" and "000080" are refused here, while "00080" gives 80.
    if (trimmed.empty() || trimmed.size() > 5 || trimmed.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(trimmed);
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

constexpr qint64 kReadPiece = 64 * 1024;

} // namespace

int ConnectErrorCode(int qtSocketError)
{
    // The system's error numbers where there is one, Qt's own otherwise.
    switch (static_cast<QAbstractSocket::SocketError>(qtSocketError)) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::HostNotFoundError:
        return EHOSTUNREACH;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return vlmp::kProxyRefused;
    case QAbstractSocket::ProxyConnectionClosedError:
        return vlmp::kProxyClosed;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return vlmp::kProxyTimedOut;
    case QAbstractSocket::ProxyNotFoundError:
        return vlmp::kProxyNotFound;
    case QAbstractSocket::ProxyProtocolError:
        return vlmp::kProxyProtocol;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return vlmp::kProxyAuthentication;
    default:
        // The offset keeps Qt's numbers apart from the small system ones: RemoteHostClosedError,
        // which is 1, becomes 1001.
        return 1000 + qtSocketError;
    }
}

VlmpSocket::VlmpSocket(Handlers handlers) : handlers_(std::move(handlers))
{
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(1000);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (handlers_.tick)
            handlers_.tick();
    });
}

VlmpSocket::~VlmpSocket()
{
    ++generation_;
    if (socket_) {
        // Disconnected before the abort, which would otherwise emit disconnected and call the
        // closed handler from a destructor.
        QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
        socket_->abort();
    }
}

bool VlmpSocket::Live() const { return socket_ != nullptr; }

bool VlmpSocket::IsConnected() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool VlmpSocket::Connect(std::string_view host, std::string_view port, const TProxy& proxy)
{
    // A socket whose connection has ended is still held but unconnected; it passes here and is
    // replaced below.
    if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState)
        return false;
    const auto portNumber = PortNumber(port);
    if (!portNumber || host.empty())
        return false;
    std::optional<quint16> proxyPort;
    // The proxy's port counts only when the proxy is enabled, so a bad one left in a disabled
    // proxy does not stop the connect. Each refusal comes before Close and leaves the present
    // state untouched.
    if (proxy.Enabled && !(proxyPort = PortNumber(proxy.Port)))
        return false;

    Close();
    socket_ = std::make_unique<QTcpSocket>();
    if (proxy.Enabled) {
        QNetworkProxy socks(QNetworkProxy::Socks5Proxy, ToQString(proxy.Address), *proxyPort);
        if (proxy.Authenticate) {
            socks.setUser(ToQString(proxy.Username));
            socks.setPassword(ToQString(proxy.Password));
        }
        socket_->setProxy(socks);
    } else {
        // Set explicitly, as a new socket would otherwise follow the application-wide proxy.
        socket_->setProxy(QNetworkProxy::NoProxy);
    }
    Wire();
    // Must come after Close, which clears the flag, and before connectToHost, so that an early
    // error counts as a failed connect.
    connecting_ = true;
    timer_->start();
    socket_->connectToHost(ToQString(host), *portNumber);
    return true;
}

void VlmpSocket::Wire()
{
    QTcpSocket* s = socket_.get();
    // Bounds the bytes one notification hands over: a fast peer never keeps
    // the GUI thread in one read for more than a moment.
    s->setReadBufferSize(kReadPiece * 4);
    // On the first Connect, Close raises the number from 0 to 1 and this line to 2, which the
    // lambdas keep. The next Close makes it 3 and they go quiet.
    const unsigned generation = ++generation_;
    auto current = [this, generation] { return generation == generation_; };

    QObject::connect(s, &QTcpSocket::connected, [this, s, current] {
        if (!current())
            return;
        // From here on an error goes to the error handler, no longer to connected.
        connecting_ = false;
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (handlers_.connected)
            handlers_.connected(0);
    });
    QObject::connect(s, &QTcpSocket::readyRead, [this, s, current] {
        char buffer[kReadPiece];
        // The received handler may call Close, so current() is asked again before each read. The
        // socket itself outlives the loop then, because Close leaves its deletion to the event
        // loop.
        while (current() && s->bytesAvailable() > 0) {
            const qint64 got = s->read(buffer, kReadPiece);
            if (got <= 0)
                break;
            if (handlers_.received)
                handlers_.received(std::string_view(buffer, static_cast<size_t>(got)));
        }
    });
    QObject::connect(s, &QTcpSocket::bytesWritten, [this, s, current](qint64) {
        // Qt reports each portion written; only the one that empties the write buffer counts as
        // all sent.
        if (current() && s->bytesToWrite() == 0 && handlers_.allSent)
            handlers_.allSent();
    });
    QObject::connect(s, &QTcpSocket::disconnected, [this, current] {
        if (!current())
            return;
        // Stopped before the handler runs: a handler that calls Connect at once starts the timer
        // again, and a later stop would silence the new connection.
        timer_->stop();
        if (handlers_.closed)
            handlers_.closed();
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, [this, current](QAbstractSocket::SocketError error) {
        if (!current())
            return;
        if (connecting_) {
            // The connect (or the proxy negotiation) failed.
            connecting_ = false;
            timer_->stop();
            if (handlers_.connected)
                handlers_.connected(ConnectErrorCode(static_cast<int>(error)));
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // an ordinary close; disconnected follows
        if (handlers_.error)
            handlers_.error();
    });
}

void VlmpSocket::Send(std::string_view bytes)
{
    if (!socket_ || bytes.empty())
        return;
    socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void VlmpSocket::Close()
{
    // Raised even without a socket; a read loop further up the call stack stops at its next check.
    ++generation_;
    timer_->stop();
    connecting_ = false;
    if (!socket_)
        return;
    QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
    socket_->abort();
    // Deleting inside one of its own signal handlers is not safe.
    socket_.release()->deleteLater();
}

} // namespace velmar::platform
