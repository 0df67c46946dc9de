#include "net/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/app_config.h"
#include "core/gbk.h"

namespace morvale {
namespace {

UploadCheck Refuse(UploadRefusal refusal, std::string reason) { return {refusal, std::move(reason)}; }

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string.
std::string Quoted(const std::string& path) {
    std::string quoted = "\"";
    quoted += WirePath(path);
    quoted += '"';
    return quoted;
}

UploadCheck CheckStat(const std::string& path, const struct stat& st, std::uint64_t maxBytes) {
    if (!S_ISREG(st.st_mode)) {
        return Refuse(UploadRefusal::NotRegular, "Cannot send " + Quoted(path) + ": not a regular file");
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > maxBytes) {
        const std::uint64_t mb = (size + kBytesPerMB - 1) / kBytesPerMB;
        return Refuse(UploadRefusal::TooLarge, "Cannot send " + Quoted(path) + ": " + std::to_string(mb) +
                                                   " MB is more than the upload limit of " +
                                                   std::to_string(maxBytes / kBytesPerMB) + " MB");
    }
    return {};
}

UploadCheck Unreadable(const std::string& path, int err) {
    return Refuse(UploadRefusal::Unreadable, "Cannot open file " + Quoted(path) + ". " + std::strerror(err));
}

}  // namespace

std::string WirePath(const std::string& localPath) { return Utf8ToGbk(localPath, GbkFallback::Question); }

UploadCheck OpenUploadFile(const std::string& path, std::uint64_t maxBytes, int* fd, std::uint64_t* size) {
    *fd = -1;
    *size = 0;
    if (path.empty()) return Refuse(UploadRefusal::Unreadable, "No file given");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Unreadable(path, errno);
    if (UploadCheck check = CheckStat(path, st, maxBytes); !check) return check;
    // O_NONBLOCK: should the name have been replaced by a FIFO since the check, the open still
    // returns at once, and the check on the open file refuses it.
    const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0) return Unreadable(path, errno);
    if (::fstat(file, &st) != 0) {
        const int err = errno;
        ::close(file);
        return Unreadable(path, err);
    }
    if (UploadCheck check = CheckStat(path, st, maxBytes); !check) {
        ::close(file);
        return check;
    }
    *fd = file;
    *size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

UploadCheck CheckUploadFile(const std::string& path, std::uint64_t maxBytes) {
    int fd = -1;
    std::uint64_t size = 0;
    UploadCheck check = OpenUploadFile(path, maxBytes, &fd, &size);
    if (fd >= 0) ::close(fd);
    return check;
}

}  // namespace morvale
