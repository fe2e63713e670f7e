#include "platform/keychain_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <string.h>

#include <iostream>

namespace velmar::platform {

namespace {

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A stuck D-Bus call must not hang the program.
constexpr int kJobTimeoutMs = 30000;

} // namespace

KeychainPasswordStore::KeychainPasswordStore(std::string service, Notice notice)
    : service_(std::move(service)), notice_(std::move(notice))
{
    if (!notice_)
        notice_ = [](std::string_view text) { std::cerr << "velmar: " << text << '\n'; };
}

KeychainPasswordStore::~KeychainPasswordStore() = default;

void KeychainPasswordStore::SwitchToMemory()
{
    if (fallback_)
        return;
    fallback_ = true;
    notice_(kNoKeyringNotice);
}

PasswordStore::Result KeychainPasswordStore::Run(Op op, std::string_view accName, std::string_view username,
                                                 std::string* data)
{
    const QString service = ToQString(service_);
    std::unique_ptr<QKeychain::Job> job;
    switch (op) {
    case Op::Read:
        job = std::make_unique<QKeychain::ReadPasswordJob>(service);
        break;
    case Op::Write: {
        auto write = std::make_unique<QKeychain::WritePasswordJob>(service);
        QString text = ToQString(*data);
        write->setTextData(text);
        text.fill(QChar(0));
        job = std::move(write);
        break;
    }
    case Op::Delete:
        job = std::make_unique<QKeychain::DeletePasswordJob>(service);
        break;
    }
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a plain file in the keyring's place
    job->setKey(ToQString(PasswordEntryKey(accName, username)));

    QEventLoop loop;
    bool finished = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kJobTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec();
    if (!finished)
        return Result::Unavailable;

    switch (job->error()) {
    case QKeychain::NoError:
        if (op == Op::Read) {
            auto* read = static_cast<QKeychain::ReadPasswordJob*>(job.get());
            QByteArray bytes = read->textData().toUtf8();
            data->assign(bytes.constData(), static_cast<size_t>(bytes.size()));
            explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
        }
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
