#pragma once
// What a program says about its command line. Its --help text, its manual page
// and its shell completion are all made from one Page (tools/make_docs writes
// the page and the completion at build time), so that they never disagree.
// Plain C++ without Qt: tavlo-flash links Qt Core only, the tool nothing.
#include <string>
#include <string_view>
#include <vector>

namespace CliHelp {

struct Command
{
    std::string name = {};     // "update"
    std::string operands = {}; // "[FILE]", or empty
    std::string text = {};
};

struct Option
{
    std::string shortName = {}; // "-h", or empty
    std::string longName = {};  // "--help"
    std::string value = {};     // what follows it ("FILE", "KEY=VALUE"), empty for a switch
    std::string text = {};
    std::vector<std::string> commands = {}; // the commands that take it; empty: every command
    bool repeatable = false;                // may be given several times
    bool alone = false;                     // acts on its own (--help, --version): not in the usage lines
};

// A term and its text: a setting, an exit status, a variable, a file, an example.
struct Item
{
    std::string term = {};
    std::string text = {};
};

struct Page
{
    std::string name = {};
    std::string summary = {};              // the manual page's NAME line: "name - summary"
    std::string description = {};          // under the usage lines, in --help as in the manual page
    std::vector<std::string> details = {}; // further paragraphs, in the manual page only
    std::string operands = {};             // usage of a page without commands, after its options
    std::vector<Command> commands = {};
    std::vector<Option> options = {};
    std::string settingsTitle = {};          // heading of the settings: "Settings (--set KEY=VALUE)"
    std::vector<Item> settings = {};         // the keys of --set
    std::string toolkitTitle = {};           // heading of the toolkit's own options
    std::vector<Option> toolkitOptions = {}; // read by Qt, passed through untouched
    std::vector<Item> exitStatus = {};
    std::vector<Item> files = {};
    std::vector<Item> environment = {};    // manual page only
    std::vector<Item> examples = {};       // manual page only
    std::vector<std::string> seeAlso = {}; // "tavlo-updater(1)"
};

// "--device PATH|PORT", "-h, --help"
std::string optionTerm(const Option &o);
// The usage lines, without "Usage: ": one per command.
std::vector<std::string> usageLines(const Page &page);
// The text of --help, lines of at most 80 columns.
std::string helpText(const Page &page);

// The option that arg names ("--set", "-h"), or null; for a toolkit option
// also its "-name=value" form.
const Option *findOption(const std::vector<Option> &options, std::string_view arg);

// The pages of the two programs (src/help/flash_help.cpp, src/help/updater_help.cpp).
const Page &flashPage();
const Page &updaterPage();

} // namespace CliHelp
