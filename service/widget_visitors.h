#pragma once

// What the chat widget needs of the service beyond the visitor side of VisitorChats: the visitor a
// token names, the pages allowed to embed a site's widget, blocked visitors, messages left while no
// operator is there, and the files visitors send and fetch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/service_state.h"

namespace morvale::service {

// The visitor behind a valid token.
struct WidgetVisitor {
    std::string vid, site, ip, guestId;
    bool left = false;
};

class VisitorWidget {
  public:
    explicit VisitorWidget(ServiceState& state) : st_(state) {}

    bool SiteExists(const std::string& site);
    // The visitor vid when secret is its token's; none for any other (unknown vid included).
    std::optional<WidgetVisitor> VisitorByToken(const std::string& vid, const std::string& secret);

    std::vector<std::string> Origins(const std::string& site);
    // Replaces the site's list; false for an unknown site.
    bool SetOrigins(const std::string& site, std::vector<std::string> origins);

    void Block(const std::string& site, VisitorBlock block);
    bool IsBlocked(const std::string& site, const std::string& ip, const std::string& guestId);

    // Whether an operator of the site is signed in and not hidden.
    bool OperatorAvailable(const std::string& site);

    // Stores the message, raises the site's left-message count and tells the signed-in operators.
    // From a widget's visitor vid with the page's key for it: kept once (a message again under a key
    // already used returns 0), and the visitor's pages are told it was left.
    std::optional<std::int64_t> LeaveMessage(const std::string& site, LeftMessage message,
                                             const std::string& vid = {}, const std::string& key = {});
    std::vector<LeftMessage> LeftMessages(const std::string& site);
    // Marks one read (the count drops); false when the site has no unread message of that id.
    bool MarkLeftMessageRead(const std::string& site, std::int64_t id);

    enum class UploadResult { Sent, NoChat, TooMany, Refused };  // Refused: past the store's caps
    // A file the visitor sends into its running chat: kept under an unguessable id, and shown to the
    // operator as a line with a link below base ("http://host:port").
    UploadResult VisitorUpload(const std::string& vid, const std::string& name, const std::string& bytes,
                               const std::string& base, int maxFilesPerVisitor);
    // A file sent to or by visitor vid; none for anyone else's.
    std::optional<StoredFile> VisitorFile(const std::string& vid, const std::string& id);

  private:
    ServiceState& st_;
};

}  // namespace morvale::service
