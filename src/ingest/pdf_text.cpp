#include "ingest/pdf_text.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "base/fd_io.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "base/uuid.h"
#include "pdf_reader/pdf_reader.h"
#include "platform/exe_path.h"
#include "platform/fd.h"
#include "platform/process.h"

namespace orvik::ingest {
namespace {

// What poppler writes before it aborts on an allocation that failed.
constexpr std::string_view kPopplerOutOfMemory = "Out of memory";

std::string reader_path() {
    const auto dir = platform::executable_dir();
    return (dir ? *dir / ORVIK_PDF_READER_NAME : std::filesystem::path(ORVIK_PDF_READER_NAME)).string();
}

// TMPDIR, else /tmp.
std::filesystem::path temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// Opens `file` on the bytes in a new temporary file whose name is removed
// as soon as it is made: its bytes go with the last descriptor of it,
// however the program ends, even killed. Until the unlink the name is
// registered, so that a signal meanwhile removes the file too.
void write_temp_pdf(std::string_view bytes, platform::Fd& file) {
    const std::filesystem::path path = temp_folder() / ("orvik_cti_" + random_uuid_v4() + ".pdf");
    const auto failed = [&](int err) { return Error("'" + path.string() + "': " + std::strerror(err)); };
    {
        const TempFileRegistration registered(path);
        file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file.fd < 0) throw failed(errno);
        // A failure to remove it is ignored: the text is read all the same.
        ::unlink(path.c_str());
    }
    if (const int err = write_all(file.fd, bytes)) throw failed(err);
    if (::lseek(file.fd, 0, SEEK_SET) != 0) throw failed(errno);
}

}  // namespace

PdfText pdf_to_text(std::string_view bytes, const PdfBounds& bounds) {
    platform::Fd pdf;
    try {
        write_temp_pdf(bytes, pdf);
    } catch (const Error& e) {
        throw Error("write temp pdf", e);
    }

    platform::ChildCommand command;
    command.program = reader_path();
    // The reader opens the file it was given as its standard input anew. It
    // ends with this program: killed by the kernel when the program (this
    // thread, which waits for it) is gone, and killed and reaped first when
    // the program ends by a signal it handles.
    command.stdin_fd = pdf.fd;
    command.args = {"/proc/self/fd/0", std::to_string(::getpid())};
    command.ends_with_program = true;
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
    } catch (const Error& e) {
        // The reader could no longer be watched: it was killed.
        throw Error("pdf_extract failed", e);
    }

    PdfText out;
    if (child.out_capped) {
        out.stopped_at = text::byte_size_text(bounds.text_bytes) + " of text";
    } else if (child.timed_out || (child.signaled && child.signal == SIGXCPU)) {
        out.stopped_at = text::duration_text(bounds.time);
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
