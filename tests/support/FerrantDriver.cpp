// ferrant_driver: drives a running client's windows as a user would, for the road test and the
// demo, by window messages to the controls a person clicks and reads. Commands run in order; each
// waits for its condition up to the time-out, and the first one that fails says why and ends the
// run with its exit code.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/DriverCommands.h"
#include "tests/support/DriverWindows.h"

namespace {

using driver::Fail;

// Printed unchanged by --help; nothing ties it to the command table or to driver::Exit, so a new
// command or exit code appears here only when it is written into this text too.
const char kHelp[] =
    "Usage: ferrant_driver [--timeout SECONDS] COMMAND [ARGUMENT]... [COMMAND [ARGUMENT]...]...\n"
    "\n"
    "Drives the running client's windows. Commands run in order; each waits for what it needs up\n"
    "to the time-out (default 60 s); the first that fails says why in one line on stderr and ends\n"
    "the run. A message box of the client that a command does not expect fails it at once.\n"
    "\n"
    "NAME is a file's whole name, as the row keeps it even where its label shows it cut; the\n"
    "label's text as shown (a cut one with its \"...\") matches too.\n"
    "\n"
    "The client:\n"
    "  wait-main            the main window shows, a user logged in; prints \"user: MAIL\"\n"
    "                       (fails at once when the login dialog asks for a password instead)\n"
    "  tab N                selects tab N of the main window (0 从本地上传, 1 已上传文件); prints \"tab: N\"\n"
    "  box [BUTTON]         the message box the client shows now: prints \"title: TITLE\" and\n"
    "                       \"text: TEXT\"; with BUTTON (its text, e.g. 确定) presses it and waits until\n"
    "                       the box has gone, printing \"answered: BUTTON\". The word after box is taken\n"
    "                       as BUTTON unless it is a command\n"
    "  screenshot FILE      saves the screen as a BMP file; prints \"saved: FILE\"\n"
    "  window-shot FILE     saves the main window as a BMP file; prints \"saved: FILE\"\n"
    "  close                closes the main window and waits until the client has ended; \"closed\"\n"
    "  end PATH             ends the processes whose program file is PATH (a client left over\n"
    "                       after a failed step) and waits until they have ended; prints how many\n"
    "\n"
    "The upload page (tab 0; its rows are read once the reload of unfinished uploads is in, 浏览\n"
    "enabled again):\n"
    "  browse               presses \"浏览\" and waits for the open-file dialog\n"
    "  open PATH            answers the open-file dialog with PATH: puts it in the file-name\n"
    "                       field, presses Open and waits until the dialog has closed\n"
    "  wait-uploaded NAME   the upload row of NAME reports the upload finished (\"完成\"); prints\n"
    "                       \"uploaded: NAME PERCENT\"\n"
    "  rows upload          every row in the order shown, one line each, fields split by tabs:\n"
    "                       NAME DONE PERCENT SPEED TIME-LEFT \"LINK on|off\" \"取消 on|off\"\n"
    "                       (LINK: 暂停, 续传, 重传 or 完成; on: enabled). No rows: prints nothing\n"
    "  press NAME LINK      clicks the link LINK of the row of NAME on the page shown (暂停, 续传,\n"
    "                       重传, 取消, 完成; 复制下载地址 on tab 1) and waits until the click was\n"
    "                       handled (or opened a message box); prints \"pressed: NAME LINK\"\n"
    "  wait-link NAME TEXT  waits until the row's 暂停/续传 link reads TEXT; prints \"link: NAME TEXT\";\n"
    "                       a row that leaves the page fails it (exit 3)\n"
    "  wait-gone NAME       waits until neither page has a row of NAME; prints \"gone: NAME\"\n"
    "  quota                waits for the figures of the page's quota line (or its text for no\n"
    "                       answer) and prints \"quota: LINE\" (\" (hidden while rows show)\" added\n"
    "                       when the rows cover it)\n"
    "\n"
    "The uploaded-files tab (tab 1; rows are read once its list is in, 删除 enabled again, and\n"
    "placed):\n"
    "  rows uploaded        every row in the order shown, one line each, fields split by tabs:\n"
    "                       NAME SIZE TIME-LEFT checked|unchecked. No rows: prints nothing\n"
    "  check NAME           clicks the row's check box; prints \"box: NAME checked|unchecked\"\n"
    "  check-all            clicks the header's select-all box; prints \"all: checked|unchecked\"\n"
    "  delete               presses 删除 and waits until the list has been loaded again; prints\n"
    "                       \"deleted: the list holds N rows\" (or that a message box shows: answer it\n"
    "                       with box)\n"
    "  sort name|size|expiry clicks that column's header (first click ascending, next descending);\n"
    "                       prints \"sorted: COLUMN\"\n"
    "  download NAME        ticks the row's box when it is clear and presses 下载 (every ticked row's\n"
    "                       link opens); prints \"download: NAME\", with \" (a message box shows)\"\n"
    "                       when the client answered with one\n"
    "  copy-link NAME       presses \"复制下载地址\" of NAME; prints \"link: TEXT\" with what the\n"
    "                       clipboard then holds\n"
    "\n"
    "Exit code: 0 every command succeeded; 1 a command failed otherwise (no main window, a message\n"
    "box in the way, ...); 2 bad command line; 3 no row of that name; 4 no such link or button\n"
    "shown, or it is disabled; 5 no message box shows; 6 a wait timed out.\n";

// One entry of the command table: its word, how many words follow it, and what runs with them.
struct Command {
    const wchar_t* name;
    // -1 is used only by box: it takes the next word unless that word is itself a command.
    int arguments;  // -1: one, optional
    // Gets exactly as many words as arguments says (none or one for -1), so a lambda can index
    // them unchecked.
    std::function<bool(const std::vector<std::wstring>&)> run;
};

// The page word is checked here, when the step runs, not while parsing: in "tab 0 rows foo" the
// tab is selected before rows fails with exit 2.
bool Rows(const std::wstring& page) {
    if (page == L"upload") return driver::RowsUpload();
    if (page == L"uploaded") return driver::RowsUploaded();
    return Fail(L"rows: upload or uploaded, not " + page, driver::kUsage);
}

const std::vector<Command>& Commands() {
    using Args = std::vector<std::wstring>;
    // Built once on first use; Find takes the first entry with a word, and each word appears once.
    static const std::vector<Command> commands = {
        {L"wait-main", 0, [](const Args&) { return driver::WaitMain(); }},
        {L"browse", 0, [](const Args&) { return driver::Browse(); }},
        {L"open", 1, [](const Args& a) { return driver::Open(a[0]); }},
        {L"wait-uploaded", 1, [](const Args& a) { return driver::WaitUploaded(a[0]); }},
        {L"tab", 1, [](const Args& a) { return driver::SelectTab(a[0]); }},
        {L"rows", 1, [](const Args& a) { return Rows(a[0]); }},
        {L"press", 2, [](const Args& a) { return driver::Press(a[0], a[1]); }},
        {L"wait-link", 2, [](const Args& a) { return driver::WaitLink(a[0], a[1]); }},
        {L"wait-gone", 1, [](const Args& a) { return driver::WaitGone(a[0]); }},
        {L"quota", 0, [](const Args&) { return driver::Quota(); }},
        {L"check", 1, [](const Args& a) { return driver::Check(a[0]); }},
        {L"check-all", 0, [](const Args&) { return driver::CheckAll(); }},
        {L"delete", 0, [](const Args&) { return driver::Delete(); }},
        {L"sort", 1, [](const Args& a) { return driver::Sort(a[0]); }},
        {L"download", 1, [](const Args& a) { return driver::Download(a[0]); }},
        {L"copy-link", 1, [](const Args& a) { return driver::CopyLink(a[0]); }},
        {L"box", -1, [](const Args& a) { return driver::Box(a.empty() ? L"" : a[0]); }},
        {L"screenshot", 1, [](const Args& a) { return driver::Screenshot(a[0]); }},
        {L"window-shot", 1, [](const Args& a) { return driver::WindowShot(a[0]); }},
        {L"close", 0, [](const Args&) { return driver::Close(); }},
        {L"end", 1, [](const Args& a) { return driver::End(a[0]); }},
    };
    return commands;
}

// An exact, case-sensitive match; wmain also uses it to tell whether the word after box is a
// command.
const Command* Find(const std::wstring& word) {
    for (const Command& c : Commands())
        if (word == c.name) return &c;
    return nullptr;
}

// Fail prints the problem and records kUsage; the code is returned as well, since wmain returns it
// before any command runs.
int Usage(const std::wstring& problem) {
    Fail(problem + L" (--help for the commands)", driver::kUsage);
    return driver::kUsage;
}

}  // namespace

// The whole command line is parsed into steps first, so a bad word fails with exit 2 before any
// command touches the client; then the steps run in order.
int wmain(int argc, wchar_t** argv) {
    struct Step {
        const Command* command;
        std::vector<std::wstring> arguments;
    };
    std::vector<Step> steps;
    for (int i = 1; i < argc; ++i) {
        const std::wstring word = argv[i];
        // --help anywhere prints the help and ends with 0 without running any command, even after
        // other words.
        if (word == L"--help") {
            fputs(kHelp, stdout);
            return driver::kOk;
        }
        if (word == L"--timeout") {
            wchar_t* end = nullptr;
            // With no value after the option, seconds is 0 and end stays null, but the i + 1 >=
            // argc test comes first, so *end is not read.
            const long seconds = i + 1 < argc ? wcstol(argv[i + 1], &end, 10) : 0;
            // The whole value must be digits within range: "90" passes, "90s" leaves end on 's',
            // and "0" and "4000" are out of range.
            if (i + 1 >= argc || *end || seconds <= 0 || seconds > 3600) return Usage(L"--timeout wants 1 to 3600");
            // E.g. --timeout 90 gives 90000 ms; since all steps run after parsing, it holds for
            // every step wherever it stands, and a later --timeout overrides an earlier one.
            driver::g_timeoutMs = static_cast<DWORD>(seconds) * 1000;
            ++i;
            continue;
        }
        const Command* found = Find(word);
        // Any word not in the table, a misspelt option included, ends the parse with exit 2.
        if (!found) return Usage(L"unknown command " + word);
        Step step{found, {}};
        if (found->arguments < 0) {
            // E.g. in "box 确定 close", 确定 is the button; in "box close" the box is only read and
            // close is the next command.
            if (i + 1 < argc && !Find(argv[i + 1])) step.arguments.push_back(argv[++i]);
        } else {
            // E.g. "press a.txt" at the end of the line: i + 2 >= argc, so the command line fails
            // with exit 2.
            if (i + found->arguments >= argc)
                return Usage(word + L" wants " + std::to_wstring(found->arguments) + L" argument(s)");
            // Words are taken as given even when they name commands: "open browse" opens a file
            // named browse.
            for (int n = 0; n < found->arguments; ++n) step.arguments.push_back(argv[++i]);
        }
        steps.push_back(step);
    }
    // An empty command line, or one holding only --timeout, is a usage failure.
    if (steps.empty()) return Usage(L"no command");
    // The first step that fails ends the run and the steps after it do not run; a command that
    // returned false without calling Fail still ends with exit 1.
    for (const Step& s : steps)
        if (!s.command->run(s.arguments))
            return driver::ExitCode() == driver::kOk ? driver::kFailed : driver::ExitCode();
    // Reached only when every step returned true.
    return driver::kOk;
}
