#pragma once
// The C interface of the PDF reader module, a shared object of ours that
// alone links poppler, so that the programs load poppler and what it pulls in
// only when a PDF is read (ingest/pdf_text.cpp opens it with dlopen).
#include <stddef.h>

// The module's file name, looked for in the folder of the running program.
#define ORVIK_PDF_MODULE_NAME "orvik-ti-pdf.so"

#define ORVIK_PDF_EXPORT __attribute__((visibility("default")))

extern "C" {

// What orvik_pdf_read_file gives back.
enum OrvikPdfStatus {
    ORVIK_PDF_OK = 0,
    ORVIK_PDF_UNREADABLE = 1,  // not a PDF poppler can read
    ORVIK_PDF_ENCRYPTED = 2,
    ORVIK_PDF_FAILED = 3,  // anything else (out of memory, for example)
};

// The text of every page of the PDF file at `path`, in UTF-8 as poppler
// gives it, each page followed by a line feed. On ORVIK_PDF_OK `*text` is a
// buffer of `*size` bytes that the caller frees with orvik_pdf_free.
ORVIK_PDF_EXPORT int orvik_pdf_read_file(const char* path, char** text, size_t* size);
ORVIK_PDF_EXPORT void orvik_pdf_free(char* text);
}
