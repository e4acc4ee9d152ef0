#include "store/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>

#include "base/fd_io.h"
#include "base/os_error.h"
#include "base/temp_files.h"
#include "base/uuid.h"
#include "store/db.h"

namespace orvik::store {

namespace fs = std::filesystem;

namespace {

// ---------- where the bytes go ----------

enum class Kind { kNew, kRegular, kSpecial };

struct Output {
    Kind kind = Kind::kNew;
    fs::path file;      // the file written or replaced
    struct stat st {};  // of an existing file
};

Output resolve_output(const fs::path& target) {
    Output out;
    out.file = target;
    if (::stat(target.c_str(), &out.st) == 0) {
        if (S_ISDIR(out.st.st_mode)) throw os_error(EISDIR);
        if (!S_ISREG(out.st.st_mode)) {
            out.kind = Kind::kSpecial;
            return out;
        }
        out.kind = Kind::kRegular;
        struct stat link {};
        if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            std::error_code ec;
            out.file = fs::canonical(target, ec);
            if (ec) throw os_error(ec.value());
        }
        return out;
    }
    if (errno != ENOENT) throw os_error(errno);
    // Nothing there, or a link to nothing: the new file goes where the
    // links lead, as a plain open would create it.
    out.file = new_file_place(target);
    return out;
}

}  // namespace

fs::path new_file_place(const fs::path& path) {
    fs::path place = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (::lstat(place.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return place;
        std::error_code ec;
        const fs::path next = fs::read_symlink(place, ec);
        if (ec) throw os_error(ec.value());
        place = next.is_absolute() ? next : place.parent_path() / next;
    }
    throw os_error(ELOOP);
}

namespace {

// Writable as a plain open by this user would find it (real ids). The
// superuser passes that check for every file; one that nobody may write is
// still refused, as it is plainly meant to stay as it is.
void check_writable(const Output& out) {
    if (::access(out.file.c_str(), W_OK) != 0) throw os_error(errno);
    if (::getuid() == 0 && (out.st.st_mode & 0222) == 0) throw os_error(EACCES);
}

void create_folders(const fs::path& file) {
    if (!file.has_parent_path()) return;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw os_error(ec.value());
}

// The empty temporary file: a new file's mode, or only the user's access
// while it holds the content of a file that may be kept from others.
void create_temp(const fs::path& temp, const Output& out, unsigned new_mode) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          out.kind == Kind::kRegular ? 0600 : static_cast<mode_t>(new_mode));
    if (fd < 0) throw os_error(errno);
    if (::close(fd) != 0) throw os_error(errno);
}

// Gives the written temporary file the old file's owner (where the user may
// give it) and mode, then syncs it unless `sync` is false (a set's file,
// synced with the others).
void finish_temp(const fs::path& temp, const Output& out, bool sync = true) {
    if (!sync && out.kind != Kind::kRegular) return;
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw os_error(errno);
    int err = 0;
    if (out.kind == Kind::kRegular) {
        struct stat now {};
        bool same_owner =
            ::fstat(fd, &now) == 0 && now.st_uid == out.st.st_uid && now.st_gid == out.st.st_gid;
        if (!same_owner) {
            same_owner = ::fchown(fd, out.st.st_uid, out.st.st_gid) == 0;
            if (!same_owner) (void)::fchown(fd, static_cast<uid_t>(-1), out.st.st_gid);
        }
        // Set-id bits only go with the owner they were given for.
        if (::fchmod(fd, out.st.st_mode & (same_owner ? 07777 : 0777)) != 0) err = errno;
    }
    if (err == 0 && sync && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    if (err != 0) throw os_error(err);
}

// The rename itself reaches the disk with its folder; a folder that cannot
// be synced (some file systems refuse) leaves the new file in place anyway.
void sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The temporary file beside `file`: ".{name}{suffix}".
fs::path temp_beside(const fs::path& file, std::string_view suffix) {
    std::string name = ".";
    name += file.filename().string();
    name += suffix;
    return file.parent_path() / name;
}

// ".{random}.tmp", `hex_digits` random hexadecimal digits long.
std::string temp_suffix(std::size_t hex_digits) {
    std::string random;
    while (random.size() < hex_digits)
        for (char c : random_uuid_v4())
            if (c != '-' && random.size() < hex_digits) random += c;
    return "." + random + ".tmp";
}

void write_content(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw os_error(errno);
    if (const int err = write_all(fd, content)) {
        ::close(fd);
        throw os_error(err);
    }
    if (::close(fd) != 0) throw os_error(errno);
}

// Where a target's bytes go, made ready: its folders made, a regular
// file's writability checked.
Output prepare_output(const fs::path& target) {
    Output out = resolve_output(target);
    if (out.kind == Kind::kRegular) check_writable(out);
    if (out.kind == Kind::kNew) create_folders(out.file);
    return out;
}

void replace_regular(const Output& out, const std::function<void(const std::string&)>& write,
                     unsigned new_mode) {
    const fs::path temp = temp_beside(out.file, temp_suffix(8));
    TempFileRegistration registered(temp);
    try {
        create_temp(temp, out, new_mode);
        write(temp.string());
        finish_temp(temp, out);
        if (std::rename(temp.c_str(), out.file.c_str()) != 0) throw os_error(errno);
    } catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
    sync_folder(out.file.parent_path());
}

}  // namespace

Error write_failure(const fs::path& path, const Error& cause) {
    return Error("failed to write '" + path.string() + "': " + cause.message(), cause.causes());
}

void guard_file_writes() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        end_abruptly_on_ending_signals();
    });
}

void replace_file_via_temp(const fs::path& target, const std::function<void(const std::string&)>& write,
                           unsigned new_mode, NonRegularTarget non_regular) {
    guard_file_writes();
    try {
        const Output out = prepare_output(target);
        if (out.kind == Kind::kSpecial) {
            if (non_regular == NonRegularTarget::kRefuse) throw Error("not a regular file");
            write(target.string());
            return;
        }
        replace_regular(out, write, new_mode);
    } catch (const DbError&) {
        throw;  // the rows written could not be read: the database's failure, not the file's
    } catch (const Error& e) {
        throw write_failure(target, e);
    } catch (const std::exception& e) {
        // The caller's `write` and the file system library throw their own
        // kinds: each is this write's failure.
        throw write_failure(target, Error(e.what()));
    }
}

void replace_file_contents(const fs::path& target, std::string_view content, unsigned mode,
                           NonRegularTarget non_regular) {
    replace_file_via_temp(
        target, [&](const std::string& path) { write_content(path, content); }, mode, non_regular);
}

// ---------- a set of files ----------

struct FileSet::Folder {
    fs::path path;
    TempFolderRegistration registered;
    Folder(const fs::path& p, const std::string& suffix) : path(p), registered(p, suffix) {}
};

struct FileSet::FileSystem {
    dev_t device;
    int fd;         // a folder on it, opened before any of the set's files was written
    fs::path path;  // of that folder, to name it in a failure
};

struct FileSet::Staged {
    fs::path temp, file;
    fs::path target;  // as the caller named it
};

FileSet::FileSet() : suffix_(temp_suffix(16)) {}

FileSet::~FileSet() {
    discard();
    for (const FileSystem& f : file_systems_) ::close(f.fd);
}

void FileSet::discard() noexcept {
    for (const Staged& s : staged_) ::unlink(s.temp.c_str());
    staged_.clear();
    index_.clear();
}

void FileSet::note_folder(const fs::path& dir) {
    for (const auto& f : folders_)
        if (f->path == dir) return;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) throw os_error(errno);
    bool known = false;
    for (const FileSystem& f : file_systems_) known = known || f.device == st.st_dev;
    if (!known) {
        // Opened before the files are written, so that its sync reports
        // what went wrong with writing them.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw os_error(errno);
        file_systems_.push_back({st.st_dev, fd, dir});
    }
    folders_.push_back(std::make_unique<Folder>(dir, suffix_));
}

void FileSet::add(const fs::path& target, std::string_view content, unsigned new_mode) {
    guard_file_writes();
    try {
        const Output out = prepare_output(target);
        if (out.kind == Kind::kSpecial) {
            write_content(target.string(), content);
            return;
        }
        note_folder(out.file.parent_path().empty() ? fs::path(".") : out.file.parent_path());
        if (auto it = index_.find(out.file.string()); it != index_.end()) {
            // The same file again: its new content replaces what was added.
            write_content(staged_[it->second].temp.string(), content);
            return;
        }
        Staged staged{temp_beside(out.file, suffix_), out.file, target};
        try {
            create_temp(staged.temp, out, new_mode);
            write_content(staged.temp.string(), content);
            finish_temp(staged.temp, out, /*sync=*/false);
        } catch (...) {
            ::unlink(staged.temp.c_str());
            throw;
        }
        index_.emplace(out.file.string(), staged_.size());
        staged_.push_back(std::move(staged));
    } catch (const Error& e) {
        throw write_failure(target, e);
    } catch (const std::exception& e) {
        throw write_failure(target, Error(e.what()));
    }
}

void FileSet::commit() {
    // One sync of each file system puts every file's content on the disk
    // before any of them replaces its target.
    for (const FileSystem& f : file_systems_)
        if (::syncfs(f.fd) != 0) {
            const int err = errno;
            discard();
            throw write_failure(f.path, os_error(err));
        }
    std::size_t renamed = 0;
    int err = 0;
    for (; renamed < staged_.size(); ++renamed) {
        const Staged& s = staged_[renamed];
        if (std::rename(s.temp.c_str(), s.file.c_str()) != 0) {
            err = errno;
            break;
        }
    }
    std::optional<fs::path> failed;
    if (err != 0) failed = staged_[renamed].target;
    // The files not renamed keep their old content.
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(renamed));
    discard();
    for (const auto& f : folders_) sync_folder(f->path);
    if (failed) throw write_failure(*failed, os_error(err));
}

}  // namespace orvik::store
