#include "ingest/pdf_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <dlfcn.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/error.h"
#include "base/fd_io.h"
#include "base/text.h"
#include "base/uuid.h"
#include "pdf_reader/pdf_reader.h"
#include "platform/exe_path.h"

namespace orvik::ingest {
namespace {

// Removes the file when the scope ends, whatever happened.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// The reader module's two entry points, or why it could not be loaded.
struct PdfReader {
    decltype(&orvik_pdf_read_file) read_file = nullptr;
    decltype(&orvik_pdf_free) free_text = nullptr;
    std::string load_error;
};

PdfReader load_reader() {
    PdfReader r;
    const auto dir = platform::executable_dir();
    const std::string path =
        (dir ? *dir / ORVIK_PDF_MODULE_NAME : std::filesystem::path(ORVIK_PDF_MODULE_NAME)).string();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* why = nullptr;
    if (handle) {
        r.read_file = reinterpret_cast<decltype(r.read_file)>(::dlsym(handle, "orvik_pdf_read_file"));
        r.free_text = reinterpret_cast<decltype(r.free_text)>(::dlsym(handle, "orvik_pdf_free"));
        if (!r.read_file || !r.free_text) why = ::dlerror();
    } else {
        why = ::dlerror();
    }
    if (!r.read_file || !r.free_text) {
        r.read_file = nullptr;
        r.load_error =
            "the PDF reader module " + path +
            " could not be loaded (it is installed beside the program): " + (why ? why : "unknown error");
    }
    return r;
}

// Loaded at the first PDF and kept for the rest of the process; a failed
// load is tried again at the next PDF.
PdfReader reader() {
    static std::mutex mu;  // guards loaded: one thread loads the module
    static PdfReader loaded;
    std::lock_guard lock(mu);
    if (!loaded.read_file) loaded = load_reader();
    return loaded;
}

}  // namespace

std::string pdf_to_text(std::string_view bytes) {
    const PdfReader pdf = reader();
    if (!pdf.read_file) throw Error("pdf_extract failed", Error(pdf.load_error));
    TempFile tmp;
    try {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        if (ec) throw Error(ec.message());
        std::string path = (dir / ("orvik_cti_" + random_uuid_v4() + ".pdf")).string();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw Error(std::strerror(errno));
        tmp.path = path;
        if (const int err = write_all(fd, bytes)) {
            ::close(fd);
            throw Error(std::strerror(err));
        }
        if (::close(fd) != 0) throw Error(std::strerror(errno));
    } catch (const Error& e) {
        throw Error("write temp pdf", e);
    }

    char* text = nullptr;
    std::size_t size = 0;
    switch (pdf.read_file(tmp.path.c_str(), &text, &size)) {
        case ORVIK_PDF_OK: break;
        case ORVIK_PDF_UNREADABLE:
            throw Error("pdf_extract failed", Error("the document could not be read as a PDF"));
        case ORVIK_PDF_ENCRYPTED: throw Error("pdf_extract failed", Error("the document is encrypted"));
        default: throw Error("pdf_extract failed", Error("the PDF reader failed"));
    }
    std::string out(text, size);
    pdf.free_text(text);
    return text::repair_utf8(out);
}

}  // namespace orvik::ingest
