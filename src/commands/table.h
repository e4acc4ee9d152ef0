#pragma once
// A terminal table with full Unicode borders. Columns are as wide as their
// widest text line (display columns); a cell with line feeds takes one table
// line per text line. No wrapping and no width limit. Cell text is shown
// through text::terminal_safe, and widths count that form.
#include <string>
#include <vector>

namespace orvik::commands {

class Table {
public:
    void set_header(std::vector<std::string> cells);
    void add_row(std::vector<std::string> cells);
    // The rendered lines joined by "\n", with no line feed after the last.
    std::string render() const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace orvik::commands
