#pragma once
// The running program listens on a local socket in the user's runtime
// folder, one per data root, so a later start can hand its request over
// (bring the window forward, open a mailto: link) instead of only refusing.
#include <QObject>
#include <QString>

#include <filesystem>

class QLocalServer;

namespace velmar::platform {

// A request is one line of at most this many bytes.
inline constexpr int kMaxHandOverBytes = 16384;
inline constexpr char kRaiseRequest[] = "raise";

// The socket's path for a data root: $XDG_RUNTIME_DIR (else the temporary
// folder) and a hash of the data root's full path.
QString InstanceSocketPath(const std::filesystem::path& dataRoot);

class InstanceServer final : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(const std::filesystem::path& dataRoot, QObject* parent = nullptr);
    ~InstanceServer() override;
    // Only the holder of the data root's lock calls this: a socket file left
    // by a program that ended is replaced.
    bool Listen();
    QString path() const { return path_; }

signals:
    void request(const QString& text);

private:
    void Accept();

    QString path_;
    QLocalServer* server_ = nullptr;
};

// Sends one request to the running program and waits (at most `timeoutMs`
// in all) for it to confirm. False when nothing answers.
bool SendToRunningInstance(const std::filesystem::path& dataRoot, const QString& text, int timeoutMs = 3000);

} // namespace velmar::platform
