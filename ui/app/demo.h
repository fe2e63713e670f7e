#pragma once
// The newcomer's first run without any outside server: a VLMP test server
// on 127.0.0.1 with two users, a throw-away data root in the temporary
// folder with both accounts configured (passwords for this session only)
// and a welcome message in the first Inbox. Everything goes at the end.
#include "ui/app/app_state.h"

#include <QProcess>

#include <filesystem>
#include <memory>
#include <string>

namespace velmar::ui {

class DemoSession {
public:
    DemoSession();
    ~DemoSession(); // stops the server and removes every file it made

    // Makes the folders and starts the server; `testd` is the server program.
    bool Start(const std::filesystem::path& testd, std::string* error);
    // Adds both accounts (with the session's password store) and the welcome message.
    bool Populate(AppState& app, std::string* error);

    const std::filesystem::path& dataRoot() const { return dataRoot_; }
    const std::filesystem::path& root() const { return root_; }
    int port() const { return port_; }

    static constexpr const char* kFirstAccount = "Alice";
    static constexpr const char* kSecondAccount = "Bob";
    static constexpr const char* kFirstAddress = "alice@demo.velmar";
    static constexpr const char* kSecondAddress = "bob@demo.velmar";
    static constexpr const char* kWelcomeSubject = "Welcome to Velmar Mail Client";

private:
    void Stop();

    std::filesystem::path root_, dataRoot_;
    std::unique_ptr<QProcess> server_;
    int port_ = 0;
    std::string passwords_[2];
};

// The test server next to the program (the build tree and an install keep
// them side by side), or $VELMAR_TESTD.
std::filesystem::path DefaultTestServerPath();

} // namespace velmar::ui
