// A program for the tests that end a program by a signal while it works
// (never installed). Started with every signal at its default action, it
// guards its file writes as both programs do at start, then:
//   write <target>          writes <target> through a temporary file and,
//                           inside the write, prints "r" and waits for ever;
//   pdf <file> <folder>     extracts the text of the PDF <file> with the
//                           reader in <folder>.
// It ends with status 3 when its work is over, which a test means never to
// see: its signal comes first.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ingest/pdf_text.h"
#include "platform/exe_path.h"
#include "store/replace_file.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "write" && argc == 3) || (mode == "pdf" && argc == 4))) {
        std::fprintf(stderr, "usage: %s write <target> | pdf <file> <reader folder>\n", argv[0]);
        return 2;
    }
    // No core file for the signals that dump one.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    orvik::store::guard_file_writes();
    try {
        if (mode == "write") {
            orvik::store::replace_file_via_temp(argv[2], [](const std::string& temp) {
                std::ofstream(temp) << "partial";
                (void)!::write(STDOUT_FILENO, "r", 1);
                for (;;) ::pause();
            });
        } else {
            orvik::platform::set_executable_dir_for_tests(argv[3]);
            std::ifstream in(argv[2], std::ios::binary);
            const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            orvik::ingest::pdf_to_text(pdf);
        }
    } catch (...) {
        // Whatever ended the work, the status tells that no signal did.
    }
    return 3;
}
