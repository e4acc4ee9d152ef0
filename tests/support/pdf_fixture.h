#pragma once
#include <string>

namespace orvik::testing {

// A valid one-page PDF whose page shows `text` (ASCII, no parentheses).
std::string tiny_pdf(const std::string& text);

}  // namespace orvik::testing
