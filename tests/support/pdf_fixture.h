#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace orvik::testing {

// A valid one-page PDF whose page shows `text` (ASCII, no parentheses).
std::string tiny_pdf(const std::string& text);

// A one-page PDF showing `lines` (ASCII) one under another, as long as
// they need.
std::string lines_pdf(const std::vector<std::string>& lines);

// A two-page PDF of a few KiB: the first page shows `first` as tiny_pdf
// does; the second's content stream, compressed with Flate, is "BT ", `head`
// (text state: "/F1 1 Tf "), then `op` (content operators such as "q Q " or
// "(A) ' ") repeated until it inflates to about `inflated_bytes`, and " ET".
std::string inflating_pdf(const std::string& first, const std::string& head, const std::string& op,
                          std::size_t inflated_bytes);

}  // namespace orvik::testing
