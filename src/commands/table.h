#pragma once
// A terminal table with full Unicode borders. Columns are as wide as their
// widest text line (display columns); a cell with line feeds takes one table
// line per text line. No wrapping and no width limit. Cell text is shown
// through text::terminal_safe, and widths count that form.
//
// Cell text is kept in one buffer and each cell line is measured once, when
// its row is added (a line of printable ASCII by its length); the table is
// then written out in chunks, so a table of many rows never exists as a
// second, rendered copy. Adding a row allocates nothing of its own.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::commands {

class Table {
public:
    void set_header(std::initializer_list<std::string_view> cells);
    void add_row(std::initializer_list<std::string_view> cells);
    // The rendered lines joined by "\n", with no line feed after the last.
    std::string render() const;
    // The same text handed to `sink` in pieces of whole lines, each of about
    // `chunk_bytes` (the last may be shorter).
    void write(const std::function<void(std::string_view)>& sink, std::size_t chunk_bytes = 64 * 1024) const;

private:
    struct Line {
        const char* data;  // in one of the text blocks
        std::uint32_t size;
        std::uint32_t width;  // display columns
    };
    struct Cell {
        std::uint32_t first_line;  // into lines_
        std::uint32_t line_count;
    };
    // A row: cells_[first_cell .. first_cell + cell_count).
    struct RowRef {
        std::size_t first_cell;
        std::size_t cell_count;
    };
    RowRef append_cells(std::initializer_list<std::string_view> cells);
    void append_line(std::size_t column, std::string_view line, std::size_t width);
    const char* keep(std::string_view text);

    // Blocks that are never reallocated, so a growing table is never copied.
    std::vector<std::string> text_blocks_;
    std::deque<Line> lines_;
    std::deque<Cell> cells_;
    bool has_header_ = false;
    RowRef header_{0, 0};
    std::vector<RowRef> rows_;
    std::vector<std::size_t> widths_;  // per column, grown as rows come
};

}  // namespace orvik::commands
