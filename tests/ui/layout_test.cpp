/*
 * Checks the layout helpers: wrapping a panel's controls into rows, sizing one table column from
 * spare width, pulling a window inside an area, and soft-wrapping text. Each test runs a table of
 * cases through one function and compares exact positions. It then checks rules that must hold in
 * every case, such as no overlap and reading order. Wrapped text is also checked in reverse: every
 * selection of the shown text must map back to the original.
 */
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik::ui {
namespace {

// Bounds are open on both axes, so rectangles that only share an edge do not count as overlapping.
bool overlap(const Rect& a, const Rect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

TEST(LayOutPanel, WrapsWithoutOverlapAndKeepsTheLastControlAtTheRightEnd) {
    // These metrics fit the expected positions: rows 20 high with 4 between them, and 8 between
    // neighbours. A separator is 6 wide, so A starts at 100 + 8 + 6 + 8 = 122, B at 160, and E
    // ends at 408.
    const PanelMetrics m{20, 8, 4, 6};
    // heading | A B | C D E  ?
    const std::vector<PanelControl> controls = {{100, false}, {30, true},  {30, false}, {60, true},
                                                {60, false},  {60, false}, {10, false}};
    // A true flag puts a separator before that control (A and C). At width 250, C would end at
    // 272, so it wraps to x 0 and its separator is left out.
    struct Case {
        const char* what;
        float width;
        int rows;
        std::size_t separators;
        std::vector<float> x0;  // of every control
    } cases[] = {
        {"one row", 600, 1, 2, {0, 122, 160, 212, 280, 348, 590}},
        {"exactly the row's width", 408 + 10 + 8, 1, 2, {0, 122, 160, 212, 280, 348, 416}},
        {"two rows: the separator at the wrap point is left out", 250, 2, 1, {0, 122, 160, 0, 68, 136, 240}},
        {"the About button alone on the last row", 408, 2, 2, {0, 122, 160, 212, 280, 348, 398}},
        {"narrow: the About button still fits beside the last one", 100, 5, 0, {0, 0, 38, 0, 0, 0, 90}},
        {"a control wider than the row has a row of its own", 50, 7, 0, {0, 0, 0, 0, 0, 0, 40}},
    };
    for (const auto& c : cases) {
        PanelLayout l = lay_out_panel(controls, c.width, m);
        ASSERT_EQ(l.controls.size(), controls.size()) << c.what;
        EXPECT_EQ(l.separators.size(), c.separators) << c.what;
        EXPECT_FLOAT_EQ(l.height, c.rows * 20.0f + (c.rows - 1) * 4.0f) << c.what;
        std::vector<Rect> all = l.controls;
        all.insert(all.end(), l.separators.begin(), l.separators.end());
        for (std::size_t i = 0; i < all.size(); ++i) {
            for (std::size_t j = i + 1; j < all.size(); ++j)
                EXPECT_FALSE(overlap(all[i], all[j])) << c.what << " " << i << "/" << j;
            EXPECT_GE(all[i].x0, 0.0f) << c.what;
            // A control wider than the row, such as the 100-wide heading at width 50, gets a row
            // of its own and may pass the edge. So only narrower controls must end inside the row.
            if (all[i].x1 - all[i].x0 <= c.width) {
                EXPECT_LE(all[i].x1, c.width) << c.what << " " << i;
            }
            EXPECT_LE(all[i].y1, l.height) << c.what;
        }
        for (std::size_t i = 0; i < controls.size(); ++i) {
            EXPECT_FLOAT_EQ(l.controls[i].x0, c.x0[i]) << c.what << " control " << i;
            EXPECT_FLOAT_EQ(l.controls[i].x1 - l.controls[i].x0, controls[i].width) << c.what;
            // Reading order: each control is right of the one before or on a later row.
            if (i > 0) {
                EXPECT_TRUE(l.controls[i].y0 > l.controls[i - 1].y0 ||
                            l.controls[i].x0 >= l.controls[i - 1].x1)
                    << c.what << " control " << i;
            }
        }
        // The last control's right edge is the row's right edge, or 10 when the row is narrower
        // than the control.
        EXPECT_FLOAT_EQ(l.controls.back().x1, std::max(c.width, 10.0f))
            << c.what << ": About at the right end";
    }
}

TEST(SpareColumnWidth, Cases) {
    struct Case {
        const char* what;
        float available, others, content, expected;
    } cases[] = {
        {"takes the spare width", 1400, 800, 900, 600},
        {"short content still fills the table", 1400, 800, 100, 600},
        {"stops at the cap in a wide window", 2600, 800, 2000, 720},
        {"narrow window: the floor, and the table scrolls", 1000, 800, 900, 320},
        {"narrow window, content narrower than the floor", 1000, 800, 150, 200},
        {"other columns wider than the window", 600, 800, 900, 320},
    };
    // With floor 320 and cap 720, the column takes the spare width available - others up to the
    // cap, whatever the content: 600 stays 600, while 1800 becomes 720. Below the floor, the
    // column grows only as far as its content needs. So 200 spare with 150 of content gives 200,
    // and with 900 of content gives 320.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(spare_column_width(c.available, c.others, c.content, 320, 720), c.expected) << c.what;
}

TEST(KeepInside, MovesThenShrinksAWindowIntoTheArea) {
    const Rect area{0, 0, 480, 400};
    struct Case {
        const char* what;
        Rect window, expected;
    } cases[] = {
        {"inside stays", {10, 20, 210, 220}, {10, 20, 210, 220}},
        {"past the right edge: moved left", {300, 20, 600, 220}, {180, 20, 480, 220}},
        {"above the top: moved down", {10, -50, 210, 150}, {10, 0, 210, 200}},
        {"wider and taller than the area: shrunk to it", {60, 70, 880, 590}, {0, 0, 480, 400}},
        {"wider only: as wide, kept at its height", {60, 70, 880, 170}, {0, 70, 480, 170}},
    };
    // A window only moves when it fits: 300 wide past the right edge, it becomes 180..480. A side
    // longer than the area is cut to the area's span, while the other side keeps its place.
    for (const auto& c : cases) {
        Rect r = keep_inside(c.window, area);
        EXPECT_EQ(std::vector<float>({r.x0, r.y0, r.x1, r.y1}),
                  std::vector<float>({c.expected.x0, c.expected.y0, c.expected.x1, c.expected.y1}))
            << c.what;
    }
}

// An area narrower and shorter than the window, at offsets where
// `x1 - (x1 - x0)` rounds below `x0` (a scaled display's work area): the
// window takes the area's edges exactly, never an edge a rounding outside
// it. An empty or inverted area gives an empty window at its corner.
TEST(KeepInside, AWindowLargerThanTheAreaTakesItsEdges) {
    struct Case {
        const char* what;
        Rect window, area, expected;
    } cases[] = {
        {"narrower and shorter, window right of and below the area",
         {40, 60, 900, 700},
         {0.4f, 0.8f, 14.47f, 17.67f},
         {0.4f, 0.8f, 14.47f, 17.67f}},
        {"narrower and shorter, window left of and above the area",
         {-500, -500, 300, 300},
         {1.3f, 0.9f, 21.67f, 18.47f},
         {1.3f, 0.9f, 21.67f, 18.47f}},
        {"narrower only: moved into it, its height kept",
         {5, 3, 905, 8},
         {1.4f, 0.4f, 22.47f, 14.47f},
         {1.4f, 3, 22.47f, 8}},
        {"as wide as the area", {100, 0, 580, 50}, {0, 0, 480, 400}, {0, 0, 480, 50}},
        {"empty area (minimised)", {10, 20, 210, 220}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"inverted area", {10, 20, 210, 220}, {50, 60, 40, 30}, {50, 60, 50, 60}},
    };
    for (const auto& c : cases) {
        Rect r = keep_inside(c.window, c.area);
        // The comparison uses exact float equality, so an edge that misses the area's edge by a
        // rounding fails.
        EXPECT_EQ(std::vector<float>({r.x0, r.y0, r.x1, r.y1}),
                  std::vector<float>({c.expected.x0, c.expected.y0, c.expected.x1, c.expected.y1}))
            << c.what;
    }
}

// Every character is one unit wide and a carriage return is zero, so the case widths count
// characters.
float one_per_char(char32_t c) { return c == '\r' ? 0.0f : 1.0f; }

TEST(WrapText, BreaksAtBlanksElseInsideWordsAndMapsBack) {
    struct Case {
        const char* what;
        std::string text;
        float width;
        std::string shown;
        std::size_t inserted;
    } cases[] = {
        {"fits", "abc def", 7, "abc def", 0},
        {"at the last blank that fits", "aaa bbb ccc ddd", 8, "aaa bbb\nccc ddd", 0},
        {"existing line feeds stay and restart the line", "aaaa\nbb cc dd", 5, "aaaa\nbb cc\ndd", 0},
        {"a long word is cut where it stops fitting", "abcdefghij", 4, "abcd\nefgh\nij", 2},
        {"after a blank, a long word", "a bcdefgh", 4, "a\nbcde\nfgh", 1},
        {"blanks run past the edge", "ab      cd", 4, "ab     \ncd", 0},
        {"carriage returns take no room", "ab\r\ncd", 2, "ab\r\ncd", 0},
        {"characters, not bytes", "\u00e9\u00e9\u00e9 \u00e9\u00e9", 4, "\u00e9\u00e9\u00e9\n\u00e9\u00e9",
         0},
        {"empty", "", 10, "", 0},
    };
    for (const auto& c : cases) {
        WrappedText w = wrap_text(c.text, c.width, one_per_char);
        EXPECT_EQ(w.shown, c.shown) << c.what;
        // Only line feeds added inside a word count as inserted, such as the two in abcd, efgh and
        // ij. A blank turned into a line feed does not count.
        EXPECT_EQ(w.inserted.size(), c.inserted) << c.what;
        // Every selection copies back to the original text.
        for (std::size_t b = 0; b <= w.shown.size(); ++b)
            for (std::size_t e = b; e <= w.shown.size(); ++e) {
                // Each range of the shown text, including empty ones, must copy back as a
                // substring of the original, so an inserted line feed can never be copied.
                std::string copied = original_text(c.text, w, b, e);
                EXPECT_NE(c.text.find(copied), std::string::npos) << c.what << " [" << b << "," << e << ")";
            }
        EXPECT_EQ(original_text(c.text, w, 0, w.shown.size()), c.text) << c.what;
    }
}

TEST(WrapText, ASelectionAcrossWrapPointsCopiesTheTextAsItStands) {
    std::string text = "one two three fourfivesix";
    WrappedText w = wrap_text(text, 9, one_per_char);
    // At width 9, "one two three" needs 13, so the line breaks after "two". "fourfivesix" has no
    // blank and is cut after nine characters.
    ASSERT_EQ(w.shown, "one two\nthree\nfourfives\nix");
    // From "two" on: two blanks turned line feeds and one inserted line feed.
    std::size_t from = w.shown.find("two");
    // The blanks shown as line feeds copy back as blanks, and the inserted line feed is dropped.
    EXPECT_EQ(original_text(text, w, from, w.shown.size()), "two three fourfivesix");
    EXPECT_EQ(original_text(text, w, w.shown.find("ix"), w.shown.size()), "ix");
    EXPECT_EQ(original_text(text, w, from, from + 3), "two");
}

}  // namespace
}  // namespace orvik::ui
