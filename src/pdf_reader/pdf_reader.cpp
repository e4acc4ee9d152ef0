#include "pdf_reader/pdf_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Poppler reports syntax problems of hostile files on standard error by
// default; a failed extraction is reported by the caller instead.
void quiet_poppler() {
    static const bool quiet = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
}

}  // namespace

extern "C" int orvik_pdf_read_file(const char* path, char** text, size_t* size) {
    try {
        quiet_poppler();
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
        if (!doc) return ORVIK_PDF_UNREADABLE;
        if (doc->is_locked()) return ORVIK_PDF_ENCRYPTED;
        std::string out;
        const int pages = doc->pages();
        for (int i = 0; i < pages; ++i) {
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            if (!page) continue;
            poppler::byte_array utf8 = page->text().to_utf8();
            out.append(utf8.begin(), utf8.end());
            out.push_back('\n');
        }
        char* buffer = static_cast<char*>(std::malloc(out.size() + 1));
        if (!buffer) return ORVIK_PDF_FAILED;
        std::memcpy(buffer, out.data(), out.size());
        buffer[out.size()] = '\0';
        *text = buffer;
        *size = out.size();
        return ORVIK_PDF_OK;
    } catch (...) {
        // Nothing crosses the C boundary: the caller reports the reader as failed.
        return ORVIK_PDF_FAILED;
    }
}

extern "C" void orvik_pdf_free(char* text) { std::free(text); }
