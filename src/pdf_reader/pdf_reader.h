#pragma once
// The PDF reader, a program of its own and the one target linked against
// poppler. The console program runs it as a child for each PDF
// (ingest/pdf_text.cpp) with bounds on its time, memory and output, so
// poppler is loaded only when a PDF is read, and a document that would take
// minutes or gigabytes can be stopped at once: poppler's page text call has
// no way to be interrupted from inside the process.
//
//   orvik-ti-pdf FILE PARENT
//
// writes the text of every page of FILE to standard output, in UTF-8 as
// poppler gives it, each page followed by a line feed and written as soon as
// it is read, so the text of the pages before a stop is not lost; then ends
// with one of the statuses below. PARENT is the process id of the program
// that started it: the reader is killed (SIGKILL) when the thread that
// started it ends, and ends at once, reading nothing, when its parent is no
// longer PARENT (that program ended before the reader could ask to go with
// it). The console program hands it the PDF as its standard input, an open
// file without a name, and names it /proc/self/fd/0.

// The program's file name, looked for in the folder of the running program.
#define ORVIK_PDF_READER_NAME "orvik-ti-pdf"

// Its exit statuses.
enum OrvikPdfStatus {
    ORVIK_PDF_OK = 0,
    ORVIK_PDF_UNREADABLE = 1,  // not a PDF poppler can read
    ORVIK_PDF_ENCRYPTED = 2,
    ORVIK_PDF_FAILED = 3,         // anything else (a failed write, a bad command line)
    ORVIK_PDF_OUT_OF_MEMORY = 4,  // memory ran out (the child's limit)
};
