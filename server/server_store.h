#pragma once

// What morvale-server's commands need of a store besides the service's interface (the sites and
// operators the admin commands look at, the service's own settings), and what both of its stores
// share: their errors, the version of their layout, the caps on uploaded files.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/store.h"

namespace morvale::server {

class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The layout this program writes; older stores are brought up to it when opened, newer ones refused.
// Both stores number their steps alike: the same version is the same tables and columns.
inline constexpr int kStoreSchemaVersion = 4;

// Operator ids are numbers, unique in the whole store, from this one up.
inline constexpr std::int64_t kFirstOperatorId = 2001;

// Limits on what visitors and operators may upload, per site.
struct FileCaps {
    std::int64_t maxFileBytes = 10 * 1024 * 1024;       // one file
    std::int64_t maxSiteFiles = 10000;                  // files kept for one site
    std::int64_t maxSiteBytes = std::int64_t{1} << 30;  // their bytes together (1 GiB)
};

// A site's origins are kept one per line (they never hold a line break: the admin command checks them).
std::string JoinLines(const std::vector<std::string>& items);
std::vector<std::string> SplitLines(const std::string& text);

// Whether a file id or site name may name a file of the data folder: only letters, digits, "-", "_"
// and ".", never a leading "." (so never "." or "..").
bool SafeFileName(const std::string& name);

class ServerStore : public service::Store {
  public:
    // Where the store is, for messages (a folder, or a database's URL without its password).
    virtual std::string Describe() const = 0;
    virtual int schemaVersion() = 0;

    virtual std::optional<service::SiteRow> FindSite(const std::string& site) = 0;
    // A new site with its first administrator, in one transaction, unless the site exists already
    // (then none). The administrator gets the next operator id (admin.opid is ignored), returned.
    virtual std::optional<std::string> AddSite(const service::SiteRow& site, service::OperatorRow admin) = 0;
    virtual std::vector<service::OperatorRow> Operators(const std::string& site) = 0;
    // The highest operator id of the store read as a number (0 without any), for the next one.
    virtual std::int64_t LastOperatorNumber() = 0;
    // The service's own settings ("public_url"); empty when unset.
    virtual std::string Setting(const std::string& key) = 0;
    virtual void PutSetting(const std::string& key, const std::string& value) = 0;
};

}  // namespace morvale::server
