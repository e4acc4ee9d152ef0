#pragma once
// Text of a PDF document held in memory.
#include <string>
#include <string_view>

namespace orvik::ingest {

// Writes the bytes to "orvik_cti_<uuid>.pdf" in the temporary folder (created
// exclusively, mode 0600), extracts its text with the PDF reader module found
// beside the running program (loaded at the first PDF) and always removes the
// file. Errors: "write temp pdf" or "pdf_extract failed" (a missing module
// too), each over the underlying cause.
std::string pdf_to_text(std::string_view bytes);

}  // namespace orvik::ingest
