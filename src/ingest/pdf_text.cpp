#include "ingest/pdf_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "base/error.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvik::ingest {
namespace {

// Removes the file when the scope ends, whatever happened.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

void write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw Error(std::strerror(errno));
        }
        done += static_cast<std::size_t>(w);
    }
}

}  // namespace

std::string pdf_to_text(std::string_view bytes) {
    // Poppler reports syntax problems of hostile files on standard error by
    // default; a failed extraction is reported by us instead.
    static const bool quiet = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
    TempFile tmp;
    try {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        if (ec) throw Error(ec.message());
        std::string path = (dir / ("orvik_cti_" + random_uuid_v4() + ".pdf")).string();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw Error(std::strerror(errno));
        tmp.path = path;
        try {
            write_all(fd, bytes);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0) throw Error(std::strerror(errno));
    } catch (const Error& e) {
        throw Error("write temp pdf", e);
    }

    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(tmp.path));
    if (!doc) throw Error("pdf_extract failed", Error("the document could not be read as a PDF"));
    if (doc->is_locked()) throw Error("pdf_extract failed", Error("the document is encrypted"));
    std::string out;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        poppler::byte_array utf8 = page->text().to_utf8();
        out.append(utf8.begin(), utf8.end());
        out.push_back('\n');
    }
    return text::repair_utf8(out);
}

}  // namespace orvik::ingest
