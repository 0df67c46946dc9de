/*
 * Builds the local path of an operator's downloaded reply library and reads such a file into CR LF
 * lines and a reply tree. It also manages the editor's upload file: the name is fixed at
 * construction, the file is rewritten on each save and removed by the destructor.
 */
#include "faq/faq_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/gbk.h"
#include "core/text_utils.h"

namespace morvale {

std::string FAQLocalPath(std::string_view loginName, std::string_view url) {
    const std::string dir = TempPath();
    if (dir.empty()) return {};
    // The names are GBK like all the system's text; the file system's names are UTF-8. Converted
    // first, so that a GBK trail byte never passes for a path separator.
    std::string name = GbkToUtf8(loginName);
    for (char& ch : name) {
        // Only the login name can hold "/": the url part is taken after its last "/", and GBK
        // trail bytes never are 0x2F.
        if (ch == '/' || ch == '\\' || ch == '\0') ch = '_';
    }
    const std::size_t slash = url.rfind('/');
    std::string file = GbkToUtf8(slash == std::string_view::npos ? url : url.substr(slash + 1));
    for (char& ch : file) {
        if (ch == '\\' || ch == '\0') ch = '_';
    }
    // The directory is joined as returned, with no separator added here.
    return dir + name + "_" + file;
}

FAQLoadResult LoadFAQFile(const std::string& path) {
    FAQLoadResult result;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.document.error = "cannot open " + path;
        return result;
    }
    std::ostringstream raw;
    raw << in.rdbuf();
    const std::string bytes = raw.str();
    // Lines end at CR LF, LF or a lone CR; each line is followed by CR LF again.
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", i);
        if (end == std::string::npos) end = bytes.size();
        result.text.append(bytes, i, end - i);
        result.text += "\r\n";
        // A CR directly followed by LF is one break, so CR LF does not produce an empty line.
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
            ++end;
        i = end + 1;
    }
    result.document = ReadFAQDocument(result.text);
    return result;
}

FAQUploadFile::FAQUploadFile() : random_(std::random_device{}()) {
    std::uniform_int_distribution<unsigned> pick(1, 655358);
    const std::string dir = TempPath();
    // Without a temporary directory path_ stays empty: Write then returns false and the destructor
    // deletes nothing.
    if (!dir.empty()) path_ = dir + FileName(NowDateTime(), pick(random_));
}

FAQUploadFile::~FAQUploadFile() {
    if (!path_.empty()) unlink(path_.c_str());
}

std::string FAQUploadFile::FileName(double now, unsigned random) {
    return "ife" + FormatDateTime("ddhhnnsszzz", now) + std::to_string(random) + ".xml";
}

bool FAQUploadFile::Write(std::string_view document) {
    if (path_.empty()) return false;
    // The mode applies only when the file is created; O_NOFOLLOW makes open fail if the path is a
    // symbolic link.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < document.size()) {
        const ssize_t n = write(fd, document.data() + done, document.size() - done);
        // An interrupted write is retried; a write of 0 bytes or an error ends the loop, so it
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // close runs first, so the descriptor is released even when the document was cut short.
    return close(fd) == 0 && done == document.size();
}

}  // namespace morvale
