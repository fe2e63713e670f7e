#include "platform/keychain_store.h"

#include <QCoreApplication>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <dlfcn.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

namespace velmar::platform {

// What a job tells its caller; shared, as a job that outlives its wait
// still reports here.
struct KeyringJobOutcome {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    QKeychain::Error Error = QKeychain::NoError;
    QByteArray Bytes; // the password read

    ~KeyringJobOutcome() { explicit_bzero(Bytes.data(), static_cast<size_t>(Bytes.size())); }
};

namespace {

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A stuck D-Bus call must not hang the program.
constexpr std::chrono::milliseconds kJobTimeout{30000};

// The keyring's jobs run on one thread for the whole process, whose event
// loop carries their D-Bus traffic: callers wait for an answer without an
// event loop turning inside their call, and the keyring library's cached
// connection stays with the thread it was made on. The thread ends with
// the process.
QObject* KeyringContext()
{
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("keyring"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

// The keyring library prefers KWallet in a KDE session; elsewhere it goes
// through libsecret.
bool KdeSession()
{
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    const QByteArray session = qgetenv("DESKTOP_SESSION");
    return desktop.contains("KDE") || session.startsWith("kde") || session.startsWith("plasma") ||
           !qEnvironmentVariableIsEmpty("KDE_FULL_SESSION");
}

// libsecret's backend calls (the library the keyring library loads at its
// first job, so nothing new is loaded); by name, as it is not linked.
struct SecretBackendCalls {
    using Ready = void (*)(void* source, void* result, void* data);
    void (*Get)(int flags, void* cancellable, Ready ready, void* data) = nullptr;
    void* (*GetFinish)(void* result, void** error) = nullptr;
    void (*ErrorFree)(void* error) = nullptr;
};
constexpr int kSecretBackendOpenSession = 1 << 1;

void StartSecretBackend()
{
    static SecretBackendCalls calls;
    void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    calls.Get = reinterpret_cast<decltype(calls.Get)>(dlsym(library, "secret_backend_get"));
    calls.GetFinish = reinterpret_cast<decltype(calls.GetFinish)>(dlsym(library, "secret_backend_get_finish"));
    calls.ErrorFree = reinterpret_cast<decltype(calls.ErrorFree)>(dlsym(library, "g_error_free"));
    if (!calls.Get || !calls.GetFinish || !calls.ErrorFree)
        return;
    // Answered on this thread's loop. The backend made stays in libsecret's
    // cache for the jobs to come, which owns the reference handed back; a
    // failure is left for the first job to meet and report.
    calls.Get(kSecretBackendOpenSession, nullptr, [](void*, void* result, void*) {
        void* error = nullptr;
        calls.GetFinish(result, &error);
        if (error)
            calls.ErrorFree(error);
    }, nullptr);
}

} // namespace

void PrepareKeyring()
{
    if (KdeSession())
        return;
    QMetaObject::invokeMethod(KeyringContext(), &StartSecretBackend, Qt::QueuedConnection);
}

KeychainPasswordStore::KeychainPasswordStore(std::string service, Notice notice)
    : service_(std::move(service)), notice_(std::move(notice))
{
    if (!notice_)
        notice_ = [](std::string_view text) { std::cerr << "velmar: " << text << '\n'; };
}

KeychainPasswordStore::~KeychainPasswordStore()
{
    // Reads nobody collected are waited for: nothing of them outlives the store.
    for (const auto& [key, outcome] : prefetched_)
        Finish(outcome, Op::Delete, nullptr);
}

void KeychainPasswordStore::SwitchToMemory()
{
    if (fallback_)
        return;
    fallback_ = true;
    // Reads started ahead went to the keyring that failed: they end as
    // the one that failed did.
    prefetched_.clear();
    notice_(kNoKeyringNotice);
}

KeychainPasswordStore::Outcome KeychainPasswordStore::StartJob(Op op, std::string_view accName,
                                                               std::string_view username, std::string* data)
{
    auto outcome = std::make_shared<KeyringJobOutcome>();
    QString text = op == Op::Write ? ToQString(*data) : QString();
    const QString service = ToQString(service_);
    const QString key = ToQString(PasswordEntryKey(accName, username));
    QMetaObject::invokeMethod(KeyringContext(), [op, service, key, text = std::move(text), outcome]() mutable {
        QKeychain::Job* job = nullptr;
        switch (op) {
        case Op::Read:
            job = new QKeychain::ReadPasswordJob(service);
            break;
        case Op::Write: {
            auto* write = new QKeychain::WritePasswordJob(service);
            write->setTextData(text);
            job = write;
            break;
        }
        case Op::Delete:
            job = new QKeychain::DeletePasswordJob(service);
            break;
        }
        text.fill(QChar(0));
        job->setAutoDelete(true);
        job->setInsecureFallback(false); // never a plain file in the keyring's place
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, job, [op, outcome](QKeychain::Job* done) {
            std::lock_guard lock(outcome->Lock);
            outcome->Error = done->error();
            if (op == Op::Read && outcome->Error == QKeychain::NoError) {
                QString read = static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
                outcome->Bytes = read.toUtf8();
                read.fill(QChar(0));
            }
        });
        // The caller goes on once the job is gone, so that nothing of it is
        // left behind when the process ends right after.
        QObject::connect(job, &QObject::destroyed, [outcome] {
            std::lock_guard lock(outcome->Lock);
            outcome->Finished = true;
            outcome->Done.notify_all();
        });
        job->start();
    }, Qt::QueuedConnection);
    return outcome;
}

PasswordStore::Result KeychainPasswordStore::Finish(const Outcome& outcome, Op op, std::string* data)
{
    std::unique_lock lock(outcome->Lock);
    if (!outcome->Done.wait_for(lock, kJobTimeout, [&] { return outcome->Finished; }))
        return Result::Unavailable;

    switch (outcome->Error) {
    case QKeychain::NoError:
        if (op == Op::Read)
            data->assign(outcome->Bytes.constData(), static_cast<size_t>(outcome->Bytes.size()));
        return Result::Ok;
    case QKeychain::EntryNotFound:
        return Result::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError: // no session bus, or nobody owns the secrets service
        return Result::Unavailable;
    default:
        return Result::Failed;
    }
}

PasswordStore::Result KeychainPasswordStore::Run(Op op, std::string_view accName, std::string_view username,
                                                 std::string* data)
{
    // Whatever this call does to the entry, a read started before it is out of date.
    const auto early = prefetched_.find(PasswordEntryKey(accName, username));
    if (early != prefetched_.end()) {
        Outcome outcome = std::move(early->second);
        prefetched_.erase(early);
        if (op == Op::Read)
            return Finish(outcome, op, data);
        Finish(outcome, Op::Delete, nullptr); // waited for, so nothing of it outlives the change
    }
    return Finish(StartJob(op, accName, username, data), op, data);
}

void KeychainPasswordStore::Prefetch(std::string_view accName, std::string_view username)
{
    if (fallback_ || KdeSession())
        return; // the wallet asks its own questions: one at a time, when asked
    std::string key = PasswordEntryKey(accName, username);
    if (!prefetched_.count(key))
        prefetched_.emplace(std::move(key), StartJob(Op::Read, accName, username, nullptr));
}

PasswordStore::Result KeychainPasswordStore::Get(std::string_view accName, std::string_view username, std::string& password)
{
    if (!fallback_) {
        const Result r = Run(Op::Read, accName, username, &password);
        if (r != Result::Unavailable)
            return r;
        SwitchToMemory();
    }
    return memory_.Get(accName, username, password);
}

PasswordStore::Result KeychainPasswordStore::Set(std::string_view accName, std::string_view username, std::string_view password)
{
    if (!fallback_) {
        std::string copy(password);
        const Result r = Run(Op::Write, accName, username, &copy);
        explicit_bzero(copy.data(), copy.size());
        if (r != Result::Unavailable)
            return r;
        SwitchToMemory();
    }
    return memory_.Set(accName, username, password);
}

PasswordStore::Result KeychainPasswordStore::Remove(std::string_view accName, std::string_view username)
{
    if (!fallback_) {
        const Result r = Run(Op::Delete, accName, username, nullptr);
        if (r != Result::Unavailable)
            return r;
        SwitchToMemory();
    }
    return memory_.Remove(accName, username);
}

struct QtRuntime::Impl {
    int argc = 1;
    char name[8] = "velmar";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
};

QtRuntime::QtRuntime() : impl_(std::make_unique<Impl>())
{
    if (!QCoreApplication::instance())
        impl_->app = std::make_unique<QCoreApplication>(impl_->argc, impl_->argv);
}

QtRuntime::~QtRuntime() = default;

} // namespace velmar::platform
