#include "pdf_reader/pdf_reader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

// Poppler reports syntax problems of hostile files on standard error by
// default; a failed extraction is reported by the caller instead.
void quiet_poppler() {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
}

bool write_all(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The reader goes with the program that started it, which is `parent`.
// Asked first and checked after, so a parent that ended in between is seen.
bool tie_to_parent(const char* parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    return std::to_string(::getppid()) == parent;
}

int read_pdf(const char* path) {
    quiet_poppler();
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc) return ORVIK_PDF_UNREADABLE;
    if (doc->is_locked()) return ORVIK_PDF_ENCRYPTED;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        poppler::byte_array utf8 = page->text().to_utf8();
        utf8.push_back('\n');
        if (!write_all(utf8.data(), utf8.size())) return ORVIK_PDF_FAILED;
    }
    return ORVIK_PDF_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE PARENT\n", argc > 0 ? argv[0] : ORVIK_PDF_READER_NAME);
        return ORVIK_PDF_FAILED;
    }
    if (!tie_to_parent(argv[2])) return ORVIK_PDF_FAILED;  // nobody waits for the text
    try {
        return read_pdf(argv[1]);
    } catch (const std::bad_alloc&) {
        return ORVIK_PDF_OUT_OF_MEMORY;
    } catch (...) {
        // Nothing else is expected of poppler; the caller reports the reader as failed.
        return ORVIK_PDF_FAILED;
    }
}
