#include "commands/table.h"

#include <algorithm>

#include "base/text.h"

namespace orvik::commands {
namespace {

struct Rule {
    std::string_view left;
    std::string_view fill;
    std::string_view cross;
    std::string_view right;
};

constexpr Rule kTop{"┌", "─", "┬", "┐"};
constexpr Rule kHeaderSep{"╞", "═", "╪", "╡"};
constexpr Rule kRowSep{"├", "╌", "┼", "┤"};
constexpr Rule kBottom{"└", "─", "┴", "┘"};
constexpr std::string_view kLeft = "│";
constexpr std::string_view kRight = "│";
constexpr std::string_view kCellSep = "┆";

// True when terminal_safe would keep the text as it is without looking
// further: printable ASCII and line feeds only.
bool printable_ascii(std::string_view s) {
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\n') || b >= 0x7F) return false;
    }
    return true;
}

// One border line with its line feed, for the given column widths.
std::string rule_line(const Rule& r, const std::vector<std::size_t>& widths) {
    std::string out(r.left);
    for (std::size_t c = 0; c < widths.size(); ++c) {
        if (c) out += r.cross;
        for (std::size_t i = 0; i < widths[c] + 2; ++i) out += r.fill;
    }
    out += r.right;
    out += '\n';
    return out;
}

}  // namespace

const char* Table::keep(std::string_view text) {
    constexpr std::size_t kBlockBytes = 1 << 20;
    if (text_blocks_.empty() || text_blocks_.back().capacity() - text_blocks_.back().size() < text.size()) {
        text_blocks_.emplace_back();
        text_blocks_.back().reserve(std::max(kBlockBytes, text.size()));
    }
    std::string& block = text_blocks_.back();
    const std::size_t at = block.size();
    block.append(text);
    return block.data() + at;
}

// Cells hold text from outside: they are escaped before their widths are
// measured, so the borders line up with what the terminal shows. Then they
// are split at line feeds (a CR before the LF stays with the line, shown as
// its escape).
Table::RowRef Table::append_cells(const std::vector<std::string_view>& cells) {
    const RowRef ref{cells_.size(), cells.size()};
    if (widths_.size() < cells.size()) widths_.resize(cells.size(), 0);
    std::string escaped;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        std::string_view cell = cells[c];
        if (!printable_ascii(cell)) {
            escaped = text::terminal_safe(cell);
            cell = escaped;
        }
        Cell entry{static_cast<std::uint32_t>(lines_.size()), 0};
        std::size_t start = 0;
        while (true) {
            const std::size_t nl = cell.find('\n', start);
            const std::string_view line = cell.substr(start, nl == std::string_view::npos ? nl : nl - start);
            const std::size_t width = text::display_width(line);
            lines_.push_back(
                Line{keep(line), static_cast<std::uint32_t>(line.size()), static_cast<std::uint32_t>(width)});
            widths_[c] = std::max(widths_[c], width);
            ++entry.line_count;
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
        cells_.push_back(entry);
    }
    return ref;
}

void Table::set_header(const std::vector<std::string_view>& cells) {
    header_ = append_cells(cells);
    has_header_ = !cells.empty();
}

void Table::add_row(const std::vector<std::string_view>& cells) { rows_.push_back(append_cells(cells)); }

void Table::write(const std::function<void(std::string_view)>& sink, std::size_t chunk_bytes) const {
    const std::size_t columns = widths_.size();
    const std::string top = rule_line(kTop, widths_);
    const std::string header_sep = rule_line(kHeaderSep, widths_);
    const std::string row_sep = rule_line(kRowSep, widths_);
    const std::string bottom = rule_line(kBottom, widths_);

    std::string out;
    out.reserve(chunk_bytes + 4096);
    auto flush_if_full = [&] {
        if (out.size() >= chunk_bytes) {
            sink(out);
            out.clear();
        }
    };
    auto row_lines = [&](const RowRef& row) {
        std::uint32_t height = 1;
        for (std::size_t c = 0; c < row.cell_count; ++c)
            height = std::max(height, cells_[row.first_cell + c].line_count);
        for (std::uint32_t l = 0; l < height; ++l) {
            out += kLeft;
            for (std::size_t c = 0; c < columns; ++c) {
                if (c) out += kCellSep;
                out += ' ';
                std::size_t width = 0;
                if (c < row.cell_count) {
                    const Cell& cell = cells_[row.first_cell + c];
                    if (l < cell.line_count) {
                        const Line& line = lines_[cell.first_line + l];
                        out.append(line.data, line.size);
                        width = line.width;
                    }
                }
                out.append(widths_[c] - width + 1, ' ');
            }
            out += kRight;
            out += '\n';
        }
        flush_if_full();
    };

    out += top;
    if (has_header_) {
        row_lines(header_);
        out += header_sep;
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i) out += row_sep;
        row_lines(rows_[i]);
    }
    out += bottom;
    out.pop_back();  // no line feed after the bottom border
    sink(out);
}

std::string Table::render() const {
    std::string all;
    write([&](std::string_view piece) { all.append(piece); });
    return all;
}

}  // namespace orvik::commands
