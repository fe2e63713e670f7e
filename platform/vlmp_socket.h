#pragma once
// The socket under a VLMP state machine: a QTcpSocket, optionally through a
// SOCKS5 proxy, and a one-second timer. It only moves bytes and events; every
// decision is the state machine's.
#include "core/protocol/proxy.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QTcpSocket;
class QTimer;

namespace velmar::platform {

class VlmpSocket {
public:
    struct Handlers {
        std::function<void(int errorCode)> connected; // 0 on success
        std::function<void(std::string_view bytes)> received;
        std::function<void()> allSent;
        std::function<void()> closed;
        std::function<void()> error;
        std::function<void()> tick; // once a second while the socket is in use
    };

    explicit VlmpSocket(Handlers handlers);
    ~VlmpSocket();
    VlmpSocket(const VlmpSocket&) = delete;
    VlmpSocket& operator=(const VlmpSocket&) = delete;

    // Starts the asynchronous connect; false when it cannot even start (a
    // port that is not a number, a socket still in use).
    bool Connect(std::string_view host, std::string_view port, const TProxy& proxy);
    void Send(std::string_view bytes);
    // Closes at once; no further events are delivered for this connection.
    void Close();
    bool IsConnected() const;

private:
    void Wire();
    bool Live() const;

    Handlers handlers_;
    std::unique_ptr<QTcpSocket> socket_;
    std::unique_ptr<QTimer> timer_;
    bool connecting_ = false;
    unsigned generation_ = 0; // events of a closed connection are dropped
};

// The number shown in "cannot connect to server (code n)" for a failed connect.
int ConnectErrorCode(int qtSocketError);

} // namespace velmar::platform
