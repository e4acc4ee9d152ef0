#include "commands/table.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"

namespace orvik::commands {
namespace {

// Cell text split at line feeds (a CR before the LF stays with the line,
// shown as its escape).
std::vector<std::string_view> cell_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

struct Rule {
    const char* left;
    const char* fill;
    const char* cross;
    const char* right;
};

constexpr Rule kTop{"┌", "─", "┬", "┐"};
constexpr Rule kHeaderSep{"╞", "═", "╪", "╡"};
constexpr Rule kRowSep{"├", "╌", "┼", "┤"};
constexpr Rule kBottom{"└", "─", "┴", "┘"};
constexpr const char* kLeft = "│";
constexpr const char* kRight = "│";
constexpr const char* kCellSep = "┆";

// Cells hold text from outside: they are escaped before their widths are
// measured, so the borders line up with what the terminal shows.
std::vector<std::string> shown(std::vector<std::string> cells) {
    for (auto& c : cells) c = text::terminal_safe(c);
    return cells;
}

}  // namespace

void Table::set_header(std::vector<std::string> cells) { header_ = shown(std::move(cells)); }

void Table::add_row(std::vector<std::string> cells) { rows_.push_back(shown(std::move(cells))); }

std::string Table::render() const {
    std::size_t columns = header_.size();
    for (const auto& r : rows_) columns = std::max(columns, r.size());

    std::vector<std::size_t> widths(columns, 0);
    auto measure = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < row.size(); ++c)
            for (auto line : cell_lines(row[c]))
                widths[c] = std::max(widths[c], text::display_width(line));
    };
    measure(header_);
    for (const auto& r : rows_) measure(r);

    std::string out;
    auto rule = [&](const Rule& r) {
        out += r.left;
        for (std::size_t c = 0; c < columns; ++c) {
            if (c) out += r.cross;
            for (std::size_t i = 0; i < widths[c] + 2; ++i) out += r.fill;
        }
        out += r.right;
        out += '\n';
    };
    auto row_lines = [&](const std::vector<std::string>& row) {
        std::vector<std::vector<std::string_view>> split(columns);
        std::size_t height = 1;
        for (std::size_t c = 0; c < columns; ++c) {
            if (c < row.size()) split[c] = cell_lines(row[c]);
            height = std::max(height, split[c].size());
        }
        for (std::size_t l = 0; l < height; ++l) {
            out += kLeft;
            for (std::size_t c = 0; c < columns; ++c) {
                if (c) out += kCellSep;
                std::string_view text = l < split[c].size() ? split[c][l] : std::string_view{};
                out += ' ';
                out += text;
                std::size_t w = text::display_width(text);
                out.append(widths[c] > w ? widths[c] - w : 0, ' ');
                out += ' ';
            }
            out += kRight;
            out += '\n';
        }
    };

    rule(kTop);
    if (!header_.empty()) {
        row_lines(header_);
        rule(kHeaderSep);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i) rule(kRowSep);
        row_lines(rows_[i]);
    }
    rule(kBottom);
    out.pop_back();  // no line feed after the bottom border
    return out;
}

}  // namespace orvik::commands
