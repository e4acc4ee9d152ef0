#pragma once
// Whole reads and writes on a file descriptor: short reads and writes are
// continued and interrupted calls retried. Each returns 0 or the errno of
// the failure, so callers word it in their own way.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace orvik {

// Reads into `buf` until `size` bytes are in or the file ends; the bytes
// read are in `got` (also after a failure).
int read_fill(int fd, char* buf, std::size_t size, std::size_t& got);
// Appends the rest of the file to `out`. EFBIG once more than `max_bytes`
// would be read: at once for a regular file that is larger, else after
// reading one byte past the bound (what was read stays in `out`), so an
// endless stream costs about the bound and no more.
int read_to_end(int fd, std::string& out, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// Writes all of `bytes`. An inherited non-blocking descriptor is waited for;
// a write that takes nothing is EIO.
int write_all(int fd, std::string_view bytes);

}  // namespace orvik
