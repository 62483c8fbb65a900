#include "help/help_page.h"

#include <algorithm>

namespace CliHelp {

namespace {

constexpr std::size_t width = 80;
// A term longer than this gets a line of its own, its text starting below it.
constexpr std::size_t longestTermBeside = 26;

// Appends text filled into lines of at most `width` columns, indented by
// `indent`; the first line continues a line that already holds `used` columns.
void appendFilled(std::string &out, std::string_view text, std::size_t indent, std::size_t used)
{
    std::size_t column = used;
    bool lineHasWord = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty())
            continue;
        if (lineHasWord && column + 1 + word.size() > width) {
            out += '\n';
            column = 0;
            lineHasWord = false;
        }
        if (!lineHasWord) {
            if (column < indent) {
                out.append(indent - column, ' ');
                column = indent;
            } else if (column > 0) {
                out += ' ';
                ++column;
            }
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineHasWord = true;
    }
    out += '\n';
}

using Rows = std::vector<std::pair<std::string, std::string>>;

void appendSection(std::string &out, const std::string &title, const Rows &rows)
{
    if (rows.empty())
        return;
    out += '\n' + title + ":\n";
    std::size_t longest = 0;
    for (const auto &[term, text] : rows)
        if (term.size() <= longestTermBeside)
            longest = std::max(longest, term.size());
    const std::size_t column = 2 + longest + 2;
    for (const auto &[term, text] : rows) {
        out += "  " + term;
        if (2 + term.size() + 2 > column) {
            out += '\n';
            appendFilled(out, text, column, 0);
        } else {
            appendFilled(out, text, column, 2 + term.size());
        }
    }
}

std::string usageToken(const Option &o)
{
    std::string token = '[' + o.longName + (o.value.empty() ? "" : ' ' + o.value) + ']';
    if (o.repeatable)
        token += "...";
    return token;
}

bool takes(const Option &o, const std::string &command)
{
    return o.commands.empty() || std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
}

} // namespace

std::string optionTerm(const Option &o)
{
    std::string term = o.shortName.empty() ? o.longName : o.shortName + ", " + o.longName;
    if (!o.value.empty())
        term += ' ' + o.value;
    return term;
}

std::vector<std::string> usageLines(const Page &page)
{
    std::vector<std::string> lines;
    const auto line = [&](const std::string &command, const std::string &operands) {
        std::string text = page.name;
        if (!command.empty())
            text += ' ' + command;
        if (!command.empty() && !operands.empty())
            text += ' ' + operands;
        for (const Option &o : page.options)
            if (!o.alone && takes(o, command))
                text += ' ' + usageToken(o);
        if (command.empty() && !operands.empty())
            text += ' ' + operands;
        lines.push_back(text);
    };
    if (page.commands.empty())
        line({}, page.operands);
    for (const Command &c : page.commands)
        line(c.name, c.operands);
    return lines;
}

std::string helpText(const Page &page)
{
    std::string out;
    const std::string usage = "Usage: ";
    bool first = true;
    for (const std::string &line : usageLines(page)) {
        out += first ? usage : std::string(usage.size(), ' ');
        first = false;
        // Continuation lines start under the first operand: after "name command ".
        const std::size_t words = page.commands.empty() ? 1 : 2;
        std::size_t at = 0;
        for (std::size_t i = 0; i < words && at != std::string::npos; ++i)
            at = line.find(' ', at + (i ? 1 : 0));
        const std::size_t indent = usage.size() + (at == std::string::npos ? line.size() : at + 1);
        out += line.substr(0, at);
        if (at != std::string::npos)
            appendFilled(out, line.substr(at + 1), indent, usage.size() + at);
        else
            out += '\n';
    }
    out += '\n';
    appendFilled(out, page.description, 0, 0);

    Rows commands, options, toolkit, settings, status, files;
    for (const Command &c : page.commands)
        commands.emplace_back(c.operands.empty() ? c.name : c.name + ' ' + c.operands, c.text);
    for (const Option &o : page.options)
        options.emplace_back(optionTerm(o), o.text);
    for (const Option &o : page.toolkitOptions)
        toolkit.emplace_back(optionTerm(o), o.text);
    for (const Item &i : page.settings)
        settings.emplace_back(i.term, i.text);
    for (const Item &i : page.exitStatus)
        status.emplace_back(i.term, i.text);
    for (const Item &i : page.files)
        files.emplace_back(i.term, i.text);
    appendSection(out, "Commands", commands);
    appendSection(out, "Options", options);
    appendSection(out, page.settingsTitle, settings);
    appendSection(out, page.toolkitTitle, toolkit);
    appendSection(out, "Exit status", status);
    appendSection(out, "Files", files);
    return out;
}

const Option *findOption(const std::vector<Option> &options, std::string_view arg)
{
    for (const Option &o : options)
        if (arg == o.longName || (!o.shortName.empty() && arg == o.shortName))
            return &o;
    const std::size_t eq = arg.find('=');
    if (eq != std::string_view::npos) {
        const Option *o = findOption(options, arg.substr(0, eq));
        if (o && !o->value.empty())
            return o;
    }
    return nullptr;
}

} // namespace CliHelp
