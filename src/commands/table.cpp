#include "commands/table.h"

#include <algorithm>
#include <cstring>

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

void Table::append_line(std::size_t column, std::string_view line, std::size_t width) {
    lines_.push_back(
        Line{keep(line), static_cast<std::uint32_t>(line.size()), static_cast<std::uint32_t>(width)});
    widths_[column] = std::max(widths_[column], width);
}

// Cells hold text from outside: they are escaped before their widths are
// measured, so the borders line up with what the terminal shows. Then they
// are split at line feeds (a CR before the LF stays with the line, shown as
// its escape). Printable ASCII, most cells, is its own escape and as wide
// as it is long.
Table::RowRef Table::append_cells(std::initializer_list<std::string_view> cells) {
    const RowRef ref{cells_.size(), cells.size()};
    if (widths_.size() < cells.size()) widths_.resize(cells.size(), 0);
    std::string escaped;
    std::size_t c = 0;
    for (std::string_view cell : cells) {
        Cell entry{static_cast<std::uint32_t>(lines_.size()), 0};
        const std::size_t plain = text::printable_ascii_run(cell);
        if (plain == cell.size()) {
            append_line(c, cell, cell.size());
            entry.line_count = 1;
        } else {
            bool ascii = true;
            for (std::size_t k = plain; k < cell.size() && ascii;
                 k = text::printable_ascii_run(cell.substr(k + 1)) + k + 1)
                ascii = cell[k] == '\n';
            if (!ascii) {
                escaped = text::terminal_safe(cell);
                cell = escaped;
            }
            std::size_t start = 0;
            while (true) {
                const std::size_t nl = cell.find('\n', start);
                const std::string_view line =
                    cell.substr(start, nl == std::string_view::npos ? nl : nl - start);
                append_line(c, line, ascii ? line.size() : text::display_width(line));
                ++entry.line_count;
                if (nl == std::string_view::npos) break;
                start = nl + 1;
            }
        }
        cells_.push_back(entry);
        ++c;
    }
    return ref;
}

void Table::set_header(std::initializer_list<std::string_view> cells) {
    header_ = append_cells(cells);
    has_header_ = cells.size() != 0;
}

void Table::add_row(std::initializer_list<std::string_view> cells) { rows_.push_back(append_cells(cells)); }

void Table::write(const std::function<void(std::string_view)>& sink, std::size_t chunk_bytes) const {
    const std::size_t columns = widths_.size();
    const std::string top = rule_line(kTop, widths_);
    const std::string header_sep = rule_line(kHeaderSep, widths_);
    const std::string row_sep = rule_line(kRowSep, widths_);
    const std::string bottom = rule_line(kBottom, widths_);

    // The text goes into `out` through a pointer: its first `used` bytes
    // hold text, the rest is room, grown when a line needs more.
    std::string out(chunk_bytes + 4096, ' ');
    std::size_t used = 0;
    const auto room = [&](std::size_t n) {
        if (used + n > out.size()) out.resize(std::max(2 * out.size(), used + n));
        return out.data() + used;
    };
    const auto put = [&](std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        used += text.size();
    };
    const auto flush_if_full = [&] {
        if (used >= chunk_bytes) {
            sink(std::string_view(out.data(), used));
            used = 0;
        }
    };
    std::vector<const Line*> shown(columns);  // the text line of each cell on a table line, or none
    const auto row_lines = [&](const RowRef& row) {
        std::uint32_t height = 1;
        for (std::size_t c = 0; c < row.cell_count; ++c)
            height = std::max(height, cells_[row.first_cell + c].line_count);
        for (std::uint32_t l = 0; l < height; ++l) {
            // Each cell is a blank, its text, blanks to the column's width and one more.
            std::size_t bytes =
                kLeft.size() + kRight.size() + 1 + (columns ? columns - 1 : 0) * kCellSep.size();
            for (std::size_t c = 0; c < columns; ++c) {
                shown[c] = nullptr;
                if (c < row.cell_count) {
                    const Cell& cell = cells_[row.first_cell + c];
                    if (l < cell.line_count) shown[c] = &lines_[cell.first_line + l];
                }
                bytes += widths_[c] + 2 + (shown[c] ? shown[c]->size - shown[c]->width : 0);
            }
            char* p = room(bytes);
            const auto copy = [&p](const char* data, std::size_t size) {
                std::memcpy(p, data, size);
                p += size;
            };
            copy(kLeft.data(), kLeft.size());
            for (std::size_t c = 0; c < columns; ++c) {
                if (c) copy(kCellSep.data(), kCellSep.size());
                *p++ = ' ';
                std::size_t width = 0;
                if (const Line* line = shown[c]) {
                    copy(line->data, line->size);
                    width = line->width;
                }
                std::memset(p, ' ', widths_[c] - width + 1);
                p += widths_[c] - width + 1;
            }
            copy(kRight.data(), kRight.size());
            *p++ = '\n';
            used += bytes;
        }
        flush_if_full();
    };

    put(top);
    if (has_header_) {
        row_lines(header_);
        put(header_sep);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i) put(row_sep);
        row_lines(rows_[i]);
    }
    put(bottom);
    sink(std::string_view(out.data(), used - 1));  // no line feed after the bottom border
}

std::string Table::render() const {
    std::string all;
    write([&](std::string_view piece) { all.append(piece); });
    return all;
}

}  // namespace orvik::commands
