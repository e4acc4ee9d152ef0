#pragma once
// Text of a PDF document held in memory.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::ingest {

// What one document's text extraction may take.
struct PdfBounds {
    // Wall-clock time, and the reader's CPU time (in whole seconds, rounded up).
    std::chrono::milliseconds time{60000};
    std::size_t text_bytes = 20u * 1024 * 1024;
    // The reader's address space.
    std::size_t memory_bytes = 1024u * 1024 * 1024;
};

struct PdfText {
    std::string text;
    // The bound that stopped the extraction, as shown ("60 s", "20 MiB of
    // text", "1 GiB of memory"); `text` is then what was read before it.
    std::optional<std::string> stopped_at;
};

// Writes the bytes to "orvik_cti_<uuid>.pdf" in the temporary folder
// (TMPDIR, else /tmp; created exclusively, mode 0600), whose name is removed
// as soon as it is open, and extracts its text with the PDF reader program
// found beside the running program, run as a child within `bounds` and
// killed at one. The open file is the reader's standard input, and the
// reader ends with this program, so neither outlives it however it ends.
// Errors: "write temp pdf" (over "'{file}': {cause}") or "pdf_extract
// failed" (a missing reader too), each over the underlying cause. A bound
// reached is no error: the text read before it is returned.
PdfText pdf_to_text(std::string_view bytes, const PdfBounds& bounds = {});

}  // namespace orvik::ingest
