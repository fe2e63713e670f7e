/*
 * Turns the process arguments into one command call. Run takes the global options that stand
 * before the command name, finds the command in the table, puts the remaining words and its usage
 * text into a Context and returns the command's exit code. A command builds an ArgParser over that
 * Context: it declares its options first, calls Parse, and reads flags, values and positionals
 * only when that succeeds. Fail and UsageError write to stderr and hand back the exit code to
 * return.
 */
#include "app/cli/cli.h"

#include "core/container/message_save.h"
#include "core/mailbox/message_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace velmar::cli {

namespace {

void PrintOverview()
{
    std::cout << "Usage: velmar [--data-root DIR] COMMAND [ARGS...]\n\n"
                 "Velmar Mail Client command-line tool.\n\nCommands:\n";
    // The precision arguments bound each print, since a string_view need not end in a zero byte.
    // Mixing printf with cout keeps its order only while the streams stay synchronized with stdio,
    // as they are by default.
    for (const Command& c : Commands())
        std::printf("  %-14.*s %.*s\n", int(c.name.size()), c.name.data(), int(c.summary.size()), c.summary.data());
    std::cout << "\nRun 'velmar COMMAND --help' for the options of a command, 'velmar --version' for the version.\n"
                 "The data root defaults to $VELMAR_DATA_ROOT, then to the XDG data folder.\n";
}

} // namespace

int Fail(std::string_view message, int code)
{
    std::cerr << "velmar: " << message << '\n';
    return code;
}

int UsageError(std::string_view command, std::string_view message)
{
    std::cerr << "velmar " << command << ": " << message << " (see 'velmar " << command << " --help')\n";
    return kExitUsage;
}

bool ArgParser::Parse(size_t minPositional, size_t maxPositional)
{
    for (size_t i = 0; i < args_.size(); ++i) {
        const std::string& a = args_[i];
        if (a == "--help" || a == "-h") {
            std::cout << usage_;
            helpShown_ = true;
            return false;
        }
        // The size test makes a bare "--" positional, and so are single-dash words other than -h.
        // Names are compared whole, so "--port=5" is an unknown option, not a port.
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            if (std::find(flags_.begin(), flags_.end(), a) != flags_.end()) {
                setFlags_.push_back(a);
                continue;
            }
            const auto opt = std::find_if(options_.begin(), options_.end(), [&](const Opt& o) { return o.name == a; });
            if (opt == options_.end()) {
                UsageError(command_, "unknown option " + a);
                return false;
            }
            if (i + 1 >= args_.size()) {
                UsageError(command_, a + " needs a value");
                return false;
            }
            if (!opt->repeatable && Value(a)) {
                UsageError(command_, a + " given twice");
                return false;
            }
            // The next word is consumed unseen, even one that starts with dashes: "--pds --help"
            // stores "--help" as the value.
            values_.emplace_back(a, args_[++i]);
            continue;
        }
        positional_.push_back(a);
    }
    if (positional_.size() < minPositional || positional_.size() > maxPositional) {
        UsageError(command_, "wrong number of arguments");
        return false;
    }
    return true;
}

bool ArgParser::Has(std::string_view flag) const
{
    return std::find(setFlags_.begin(), setFlags_.end(), flag) != setFlags_.end();
}

std::optional<std::string> ArgParser::Value(std::string_view option) const
{
    for (const auto& [name, value] : values_)
        if (name == option)
            return value;
    return std::nullopt;
}

std::vector<std::string> ArgParser::Values(std::string_view option) const
{
    std::vector<std::string> out;
    for (const auto& [name, value] : values_)
        if (name == option)
            out.push_back(value);
    return out;
}

// An empty path stays empty, and a trailing separator is not doubled: in "Home/" the loop turns
// the slash into a backslash and the append is skipped.
std::string FolderPathArgument(std::string text)
{
    for (char& c : text)
        if (c == '/')
            c = '\\';
    if (!text.empty() && text.back() != '\\')
        text += '\\';
    return text;
}

void PrintRepairNotices(MessageStore& store)
{
    for (const TFolderRepair& repair : store.TakeRepairNotices())
        std::cerr << "velmar: " << RepairNoticeText(repair) << '\n';
}

int Run(int argc, char** argv)
{
    Context ctx;
    // An empty variable counts as unset. It is read before the options so that --data-root
    // replaces it.
    if (const char* env = std::getenv("VELMAR_DATA_ROOT"); env && *env)
        ctx.dataRoot = env;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--data-root") {
            if (i + 1 >= argc)
                return UsageError("", "--data-root needs a folder");
            ctx.dataRoot = argv[++i];
        } else if (a == "--help" || a == "-h") {
            PrintOverview();
            return kExitOk;
        } else if (a == "--version") {
            std::cout << MailerText() << '\n';
            return kExitOk;
        } else {
            // The first other word ends the global options; what follows belongs to the command,
            // even a later --data-root. A mistyped option lands here too and is reported as an
            // unknown command.
            break;
        }
    }
    if (i >= argc) {
        PrintOverview();
        return kExitUsage;
    }
    const std::string_view name = argv[i];
    const auto& commands = Commands();
    const auto cmd = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
    if (cmd == commands.end()) {
        std::cerr << "velmar: unknown command '" << name << "' (see 'velmar --help')\n";
        return kExitUsage;
    }
    for (int j = i + 1; j < argc; ++j)
        ctx.args.emplace_back(argv[j]);
    ctx.usage = cmd->usage; // the command's parser prints it for --help
    try {
        return cmd->run(ctx);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

} // namespace velmar::cli
