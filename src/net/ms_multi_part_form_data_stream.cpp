/*
 * Builds a multipart/form-data request body as an ordered list of segments (literal text and open
 * upload files) and serves it as a BodySource without loading the files into memory. Fields and
 * files are added first; then PrepareStreamForDispatch appends the closing delimiter and rewinds.
 * After that, Read hands out the bytes in order and Size gives the total length to announce.
 * Adjacent text is merged into one segment until a file segment interrupts it. File bytes are read
 * with pread at computed offsets, so no file position is shared.
 */
#include "net/ms_multi_part_form_data_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/upload_file.h"

namespace morvale {
namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string PartHeader(std::string_view name) {
    return "Content-Disposition: form-data; name=\"" + std::string(name) + "\"";
}

}  // namespace

TMsMultiPartFormDataStream::TMsMultiPartFormDataStream() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    boundary_ = MakeBoundary(local, static_cast<int>(ms));
    contentType_ = "multipart/form-data; boundary=" + boundary_;
}

TMsMultiPartFormDataStream::TMsMultiPartFormDataStream(std::string boundary)
    : boundary_(std::move(boundary)), contentType_("multipart/form-data; boundary=" + boundary_) {}

// Closes each descriptor that AddFile obtained; text segments have a negative fd and are skipped.
TMsMultiPartFormDataStream::~TMsMultiPartFormDataStream() {
    for (const Segment& s : segments_) {
        if (s.fd >= 0) ::close(s.fd);
    }
}

// Produces 27 dashes followed by 15 digits: month, day, two-digit year, hour, minute and second
// (two digits each), then three digits of milliseconds, for 42 characters in all.
std::string TMsMultiPartFormDataStream::MakeBoundary(const std::tm& local, int milliseconds) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d%03d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec, milliseconds % 1000);
    return std::string(27, '-') + digits;
}

void TMsMultiPartFormDataStream::Append(std::string_view text) {
    // A new text segment starts when there is none yet or the last one is a file, so text never
    // lands in a file's segment.
    if (segments_.empty() || segments_.back().fd >= 0) segments_.emplace_back();
    segments_.back().text += text;
}

void TMsMultiPartFormDataStream::AddFormField(std::string_view name, std::string_view value) {
    // Only the first field skips the leading CR LF, so the body does not begin with an empty line.
    if (firstPart_) {
        firstPart_ = false;
    } else {
        Append(kCrLf);
    }
    Append("--");
    Append(boundary_);
    Append(kCrLf);
    Append(PartHeader(name));
    Append(kCrLf);
    Append(kCrLf);
    Append(value);
}

bool TMsMultiPartFormDataStream::AddFile(std::string_view fieldName, const std::string& fileName,
                                         std::string_view contentType, std::string* error,
                                         std::uint64_t maxBytes) {
    Segment file;
    // On failure nothing is appended, so the stream is left as it was.
    const UploadCheck check = OpenUploadFile(fileName, maxBytes, &file.fd, &file.size);
    if (!check) {
        if (error != nullptr) *error = check.reason;
        return false;
    }
    file.wirePath = WirePath(fileName);
    Append(kCrLf);
    Append("--");
    Append(boundary_);
    Append(kCrLf);
    Append(PartHeader(fieldName));
    Append("; filename=\"" + file.wirePath + "\"");
    Append(kCrLf);
    Append("Content-Type: " + std::string(contentType) + "\r\n\r\n");
    // The file's bytes follow its part header directly; the CR LF before the next delimiter comes
    // from whatever is appended next.
    segments_.push_back(std::move(file));
    return true;
}

void TMsMultiPartFormDataStream::PrepareStreamForDispatch() {
    // Must run before Size and Read: it closes the body with "--boundary--" CR LF and rewinds to
    // offset 0.
    Append(kCrLf);
    Append("--");
    Append(boundary_);
    Append("--");
    Append(kCrLf);
    position_ = 0;
    firstPart_ = true;
}

std::uint64_t TMsMultiPartFormDataStream::Size() const {
    std::uint64_t size = 0;
    for (const Segment& s : segments_) size += s.Length();
    return size;
}

std::optional<std::size_t> TMsMultiPartFormDataStream::ReadAt(std::uint64_t offset, char* buffer,
                                                              std::size_t n, std::string* error) const {
    // Skips whole segments by subtracting their lengths, and each call serves bytes from one
    // segment only. With segments of 10 and 5 bytes, offset 12 and n 100, the first segment is
    // skipped (offset becomes 2) and 3 bytes come from the second. A read that crosses a segment
    // edge therefore comes back short.
    for (const Segment& s : segments_) {
        const std::uint64_t length = s.Length();
        if (offset >= length) {
            offset -= length;
            continue;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - offset));
        if (s.fd < 0) {
            std::memcpy(buffer, s.text.data() + offset, want);
            return want;
        }
        ssize_t got = 0;
        do {
            got = ::pread(s.fd, buffer, want, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            *error = "Cannot read file \"" + s.wirePath + "\". " + std::strerror(errno);
            return std::nullopt;
        }
        // Shorter than it was (an early end), or longer once its last byte is read: either way the
        // part would not hold the file, and the announced length would be wrong.
        bool changed = got == 0;
        if (offset + static_cast<std::uint64_t>(got) == length) {
            struct stat st {};
            changed = ::fstat(s.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != length;
        }
        if (changed) {
            *error = "The file \"" + s.wirePath + "\" changed size while it was sent";
            return std::nullopt;
        }
        return static_cast<std::size_t>(got);
    }
    // An offset at or past the total length reads as the end of the body.
    return 0;
}

std::optional<std::size_t> TMsMultiPartFormDataStream::Read(char* buffer, std::size_t n) {
    // A failed read leaves position_ where it was, with the reason kept in error_.
    if (n == 0) return 0;
    const std::optional<std::size_t> got = ReadAt(position_, buffer, n, &error_);
    if (got) position_ += *got;
    return got;
}

// Collects the whole body from offset 0 without moving position_. On a read error it returns what
// it had gathered so far and drops the message.
std::string TMsMultiPartFormDataStream::Bytes() const {
    std::string out;
    char buffer[65536];
    std::string error;
    for (;;) {
        const std::optional<std::size_t> got = ReadAt(out.size(), buffer, sizeof buffer, &error);
        if (!got || *got == 0) return out;
        out.append(buffer, *got);
    }
}

}  // namespace morvale
