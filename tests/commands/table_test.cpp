#include "commands/table.h"

#include <gtest/gtest.h>

using orvik::commands::Table;

namespace {

TEST(Table, BordersWidthsAndMultiLineCells) {
    Table t;
    t.set_header({"A", "Wide"});
    t.add_row({"東京", "x"});
    t.add_row({"two\nlines", ""});
    t.add_row({"e\u0301", "last"});  // e + combining acute: one column
    EXPECT_EQ(t.render(),
              "┌───────┬──────┐\n"
              "│ A     ┆ Wide │\n"
              "╞═══════╪══════╡\n"
              "│ 東京  ┆ x    │\n"
              "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌┤\n"
              "│ two   ┆      │\n"
              "│ lines ┆      │\n"
              "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌┤\n"
              "│ e\u0301     ┆ last │\n"
              "└───────┴──────┘");
}

TEST(Table, HeaderOnly) {
    Table t;
    t.set_header({"S.no", "Name"});
    EXPECT_EQ(t.render(),
              "┌──────┬──────┐\n"
              "│ S.no ┆ Name │\n"
              "╞══════╪══════╡\n"
              "└──────┴──────┘");
}

// Cells are shown escaped, and the borders line up with the escaped form.
TEST(Table, ControlCharactersAreEscapedBeforeWidths) {
    Table t;
    t.set_header({"Name"});
    t.add_row({"a\x1b[2J\r\nb\u202e"});
    EXPECT_EQ(t.render(),
              "┌──────────────┐\n"
              "│ Name         │\n"
              "╞══════════════╡\n"
              "│ a\\x1b[2J\\x0d │\n"
              "│ b\\u{202e}    │\n"
              "└──────────────┘");
}

}  // namespace
