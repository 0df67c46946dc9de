// The updater's side of the stand-in service: the description of the offered version, signed with
// the test key, and the installer it names.

#include <httplib.h>

#include "core/text_utils.h"
#include "sim_server.h"
#include "update_signing.h"

namespace morvale::sim {

// Builds an INI-style description under a section named by the app parameter, or "morvale" when it
// is empty; every line ends in CRLF and the reply is labelled GBK. Holding mu_ for the whole build
// takes the version, file name, size and signature from one consistent update_ state.
void SimServer::ServeUpdateDescription(SimRequest& call) {
    std::lock_guard lock(mu_);
    std::string app = call.P("app").empty() ? "morvale" : call.P("app");
    // Pads or cuts the version to exactly four parts: "2.1" gives 2, 1, 0, 0 and "1.2.3.4.5" keeps
    // the first four, while version= still carries the full string.
    auto parts = Split(update_.version, ".");
    parts.resize(4, "0");
    // A non-negative sizeOverride changes only the advertised filesize; a signature made here
    // always covers the real installer bytes and their real size.
    long size =
        update_.sizeOverride >= 0 ? update_.sizeOverride : static_cast<long>(update_.installer.size());
    std::string ini = "[" + app + "]\r\nversion=" + update_.version + "\r\nmajor_version=" + parts[0] +
                      "\r\nminor_version=" + parts[1] + "\r\nrelease_version=" + parts[2] +
                      "\r\nbuild_version=" + parts[3] + "\r\nurl_download=" + call.hostBase + call.prefix +
                      "/dl/" + update_.fileName + "\r\nfilename=" + update_.fileName +
                      "\r\nfilesize=" + std::to_string(size) +
                      "\r\nnoticetype=" + std::to_string(update_.noticeType) +
                      "\r\ndescription=" + update_.description + "\r\nsignature=" +
                      (update_.signature.empty() ? SignInstaller(MORVALE_SIM_UPDATE_KEY, app, update_.version,
                                                                 update_.fileName, update_.installer)
                                                 : update_.signature) +
                      "\r\n";
    call.res.set_content(ini, "text/plain; charset=GBK");
}

void SimServer::ServeInstaller(SimRequest& call) {
    std::lock_guard lock(mu_);
    // Compares what follows the endpoint's first four characters, the length of "/dl/", with the
    // one configured file name; any other name gets a 404.
    if (call.endpoint.substr(4) != update_.fileName) {
        call.res.status = 404;
        call.res.set_content("<html><body>404 Not Found</body></html>", "text/html; charset=GBK");
        return;
    }
    std::string served = update_.installer;
    // Flips the low bit of the last byte of the copy, so the size stays the same but the SHA-256
    // no longer matches the signature; update_.installer itself is left as it is.
    if (update_.tamper && !served.empty()) served.back() = static_cast<char>(served.back() ^ 1);
    call.res.set_content(served, "application/octet-stream");
}

std::vector<SimRoute> SimServer::UpdateRoutes() {
    return {
        {RouteKind::Service, R"(/dl/update\.php)",
         [this](SimRequest& call) { ServeUpdateDescription(call); }},
        {RouteKind::Service, R"(/dl/.*)", [this](SimRequest& call) { ServeInstaller(call); }},
    };
}

}  // namespace morvale::sim
