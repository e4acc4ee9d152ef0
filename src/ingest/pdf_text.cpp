#include "ingest/pdf_text.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "base/fd_io.h"
#include "base/text.h"
#include "base/uuid.h"
#include "pdf_reader/pdf_reader.h"
#include "platform/exe_path.h"
#include "platform/process.h"

namespace orvik::ingest {
namespace {

// Removes the file when the scope ends, whatever happened.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// What poppler writes before it aborts on an allocation that failed.
constexpr std::string_view kPopplerOutOfMemory = "Out of memory";

std::string reader_path() {
    const auto dir = platform::executable_dir();
    return (dir ? *dir / ORVIK_PDF_READER_NAME : std::filesystem::path(ORVIK_PDF_READER_NAME)).string();
}

// "60 s", "1500 ms"
std::string time_text(std::chrono::milliseconds t) {
    if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " s";
    return std::to_string(t.count()) + " ms";
}

std::string write_temp_pdf(std::string_view bytes) {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) throw Error(ec.message());
    std::string path = (dir / ("orvik_cti_" + random_uuid_v4() + ".pdf")).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw Error(std::strerror(errno));
    if (const int err = write_all(fd, bytes)) {
        ::close(fd);
        ::unlink(path.c_str());
        throw Error(std::strerror(err));
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        throw Error(std::strerror(err));
    }
    return path;
}

}  // namespace

PdfText pdf_to_text(std::string_view bytes, const PdfBounds& bounds) {
    TempFile tmp;
    try {
        tmp.path = write_temp_pdf(bytes);
    } catch (const Error& e) {
        throw Error("write temp pdf", e);
    }

    platform::ChildCommand command;
    command.program = reader_path();
    command.args = {tmp.path};
    command.timeout = bounds.time;
    // A few bytes over, so the cut below can see whether it splits a character.
    command.max_out_bytes = bounds.text_bytes + 4;
    // The wall clock stops the reader first; its CPU limit ends it even when
    // nothing waits for it any more.
    command.cpu_limit = std::chrono::ceil<std::chrono::seconds>(bounds.time);
    command.address_space_limit = bounds.memory_bytes;
    platform::ChildOutput child;
    try {
        child = platform::run_child(command);
    } catch (const platform::SpawnError& e) {
        throw Error("pdf_extract failed",
                    Error("the PDF reader " + command.program +
                          " could not be started (it is installed beside the program): " + e.message()));
    }

    PdfText out;
    if (child.out_capped) {
        out.stopped_at = text::byte_size_text(bounds.text_bytes) + " of text";
    } else if (child.timed_out || (child.signaled && child.signal == SIGXCPU)) {
        out.stopped_at = time_text(bounds.time);
    } else if (child.signaled
                   ? child.signal == SIGABRT && child.err.find(kPopplerOutOfMemory) != std::string::npos
                   : child.exit_code == ORVIK_PDF_OUT_OF_MEMORY) {
        out.stopped_at = text::byte_size_text(bounds.memory_bytes) + " of memory";
    } else if (child.signaled) {
        throw Error("pdf_extract failed",
                    Error("the PDF reader ended by signal " + std::to_string(child.signal) + " (" +
                          std::string(strsignal(child.signal)) + ")"));
    } else {
        switch (child.exit_code) {
            case ORVIK_PDF_OK: break;
            case ORVIK_PDF_UNREADABLE:
                throw Error("pdf_extract failed", Error("the document could not be read as a PDF"));
            case ORVIK_PDF_ENCRYPTED: throw Error("pdf_extract failed", Error("the document is encrypted"));
            default: throw Error("pdf_extract failed", Error("the PDF reader failed"));
        }
    }
    out.text = text::repair_utf8(child.out_capped ? text::cut_at_boundary(child.out, bounds.text_bytes)
                                                  : std::string_view(child.out));
    return out;
}

}  // namespace orvik::ingest
