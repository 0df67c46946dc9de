#pragma once

// Sites and their accounts (registration, the left-message count) and the files they keep: the reply
// library and what operators send to visitors.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "service/service_state.h"

namespace morvale::service {

class SiteFiles {
  public:
    explicit SiteFiles(ServiceState& state) : st_(state) {}

    Reply CheckSite(const std::string& site);
    // Answers through done: at once, or from the registrar's thread when the service has one.
    void RegSite(const std::string& site, const std::string& user, const std::string& pass,
                 const std::string& email, const std::string& peer, std::function<void(Reply)> done);
    Reply SendFile(const std::string& sid, const std::string& vid, const std::string& rid,
                   const std::string& fileName, const std::string& bytes);
    Reply FaqUpload(const std::string& sid, const std::string& bytes);
    Reply FaqRefresh(const std::string& sid);

    // The reply library of a site (GBK XML), none for an unknown site.
    std::optional<std::string> FaqDocument(const std::string& site);
    // A file an operator sent to a visitor.
    std::optional<StoredFile> File(const std::string& id);
    // Whether an operator of the site has a live sign-in whose id keyed the MAC of a link to that file
    // (core/file_link.h); the link's end is the caller's to check.
    bool FileLinkSigned(const std::string& site, const std::string& opid, const std::string& fileId,
                        std::int64_t expires, const std::string& sig);

    // Adds an account, or updates the one of that site and login (its opid stays when the new one
    // names none); a new site starts with the default reply library.
    void PutAccount(Account account);

    // What administrators changed in the store while the service runs: new sites and operators, and
    // every site's origins.
    void TakeAdminChanges(const SitesAndOperators& rows);

    int LeaveMsgCount(const std::string& site);
    bool SetLeaveMsgCount(const std::string& site, int count);

  private:
    ServiceState& st_;
};

}  // namespace morvale::service
