#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {
class MessageStore;
}

namespace velmar::cli {

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What every command gets: its own arguments and the global options.
struct Context {
    std::vector<std::string> args;  // after the command name
    std::optional<std::string> dataRoot;  // --data-root DIR, or VELMAR_DATA_ROOT
    std::string_view usage;  // the command's --help text
};

struct Command {
    std::string_view name;
    std::string_view summary;
    std::string_view usage; // full --help text
    int (*run)(Context&);
};

// The table of commands; each lives in its own cmd_*.cpp.
const std::vector<Command>& Commands();

int Run(int argc, char** argv);

// A failure: one line on stderr, exit code 1 (or as given).
int Fail(std::string_view message, int code = kExitFailure);
// Bad usage: one line on stderr and a pointer to --help, exit code 2.
int UsageError(std::string_view command, std::string_view message);

// Simple option scanner over Context::args: flags and "--name value" pairs,
// the rest positional. Unknown options are usage errors.
class ArgParser {
public:
    ArgParser(std::string_view command, const Context& ctx) : command_(command), usage_(ctx.usage), args_(ctx.args) {}
    // Declares the options; `repeatable` values collect in order.
    void Flag(std::string name) { flags_.push_back(std::move(name)); }
    void Option(std::string name, bool repeatable = false) { options_.push_back({std::move(name), repeatable}); }
    // False (after printing a usage error) when the arguments do not fit, or
    // after printing the usage for a --help where an option may stand (the
    // value of an option is a value, whatever it reads).
    bool Parse(size_t minPositional, size_t maxPositional);
    // The exit status when Parse said false.
    int error() const { return helpShown_ ? kExitOk : kExitUsage; }

    bool Has(std::string_view flag) const;
    std::optional<std::string> Value(std::string_view option) const;
    std::vector<std::string> Values(std::string_view option) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    struct Opt { std::string name; bool repeatable; };
    std::string_view command_;
    std::string_view usage_;
    bool helpShown_ = false;
    std::vector<std::string> args_;
    std::vector<std::string> flags_;
    std::vector<Opt> options_;
    std::vector<std::string> setFlags_;
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> positional_;
};

// A folder path typed with "/" or "\\" between levels, in the stored form
// with a backslash after every level: "Home/Inbox" gives "Home\\Inbox\\".
std::string FolderPathArgument(std::string text);

// One line on stderr for each folder whose index the store rebuilt because
// it could not be read; call after the command's store work.
void PrintRepairNotices(MessageStore& store);

} // namespace velmar::cli
