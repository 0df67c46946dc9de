/*
 * Sites, their accounts, their reply libraries and the files operators send, all kept in the
 * ServiceState held by reference. Methods that change shared records take st_.mu with
 * std::lock_guard, which also takes the store turn when processes share a store. Methods that only
 * read take std::shared_lock, which only brings the state up to date. Commands tied to a sign-in
 * run through st_.WithSession and answer with st_.CommandReply, so the session's queued events
 * ride along on the reply.
 */
#include "service/site_files.h"

#include "core/file_link.h"
#include "core/gbk.h"
#include "core/text_utils.h"
#include "service/kept_file_reply.h"
#include "service/visitor_tokens.h"
#include "service/wire.h"

namespace morvale::service {

using SessionRec = ServiceState::SessionRec;
using VisitorRec = ServiceState::VisitorRec;
using Chat = ServiceState::Chat;
using ChatState = ServiceState::ChatState;
using SiteRec = ServiceState::SiteRec;

// Answers "1" for a known site and "0" otherwise, in a frame with status 200.
Reply SiteFiles::CheckSite(const std::string& site) {
    std::lock_guard lock(st_.mu);
    return {Frame(kCheckSite, 0, st_.sites.count(site) ? "1" : "0"), {}, 200};
}

void SiteFiles::RegSite(const std::string& typedSite, const std::string& typedUser, const std::string& pass,
                        const std::string& email, const std::string& peer, std::function<void(Reply)> done) {
    (void)email;
    // Site IDs and operator names are case-blind: the workbench signs in with them lower-cased.
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    const auto answer = [](bool ok) { return Reply{Frame(kRegSite, 0, ok ? "1" : "0"), {}, 200}; };
    const std::string site = lower(typedSite), user = lower(typedUser);
    // With a registrar, the method returns once the asynchronous call starts, and done is moved
    // into the callback. The local path below runs only when the service has no registrar.
    if (st_.registrar) {
        // The registrar keeps the site and its administrator; the running service learns them here.
        return st_.registrar->RegisterAsync(
            site, user, pass, peer,
            [this, site, user, answer, done = std::move(done)](SiteRegistrar::Outcome outcome) {
                // Only a created site yields an account. PutAccount takes st_.mu itself, and the
                // account carries an empty password because the registrar holds it.
                if (outcome.created) {
                    try {
                        PutAccount({site, user, "", user, true, false, outcome.opid});
                    } catch (const std::exception&) {
                        // The store out of reach here: the watch of admin changes brings the account.
                    }
                }
                done(answer(outcome.created));
            });
    }
    std::lock_guard lock(st_.mu);
    // Registration is refused with "0" for an empty site or user, a password under 6 bytes, or a
    // site already known.
    bool ok = !site.empty() && !user.empty() && pass.size() >= 6 && !st_.sites.count(site);
    if (ok) {
        Account a{site, user, pass, user, true, false, ""};
        // Both ids are derived from the current counts. With 3 accounts and 2 sites, the new
        // account gets opid "2004" and the new site gets aspId "1003".
        a.opid = std::to_string(2001 + static_cast<int>(st_.accounts.size()));
        st_.accounts.push_back(a);
        SiteRec rec;
        rec.name = site;
        rec.aspId = std::to_string(1001 + static_cast<int>(st_.sites.size()));
        rec.faqXml = kDefaultFaq;
        rec.created = std::time(nullptr);
        st_.sites[site] = rec;
        // SaveSite marks the site as touched, so the record is handed to the other processes when
        // this turn ends.
        st_.SaveSite(rec);
        st_.SaveOperator(a);
        st_.signIn->SetPassword(site, user, pass);
    }
    done(answer(ok));
}

void SiteFiles::PutAccount(Account account) {
    std::lock_guard lock(st_.mu);
    for (Account& a : st_.accounts) {
        // An account is matched by site and login. An incoming account without an opid keeps the
        // existing one.
        if (a.site == account.site && a.login == account.login) {
            if (account.opid.empty()) account.opid = a.opid;
            a = std::move(account);
            return;
        }
    }
    // An account for an unknown site creates that site's record, with the next aspId and the
    // default reply library.
    if (!st_.sites.count(account.site)) {
        SiteRec rec;
        rec.name = account.site;
        rec.aspId = std::to_string(1001 + static_cast<int>(st_.sites.size()));
        rec.faqXml = kDefaultFaq;
        st_.sites[account.site] = rec;
    }
    if (account.opid.empty()) account.opid = std::to_string(2001 + static_cast<int>(st_.accounts.size()));
    st_.accounts.push_back(std::move(account));
}

void SiteFiles::TakeAdminChanges(const SitesAndOperators& rows) {
    std::lock_guard lock(st_.mu);
    // false means a site already known keeps its reply library, while its origins are still
    // replaced.
    st_.TakeSitesAndOperators(rows.sites, rows.operators, false);
}

Reply SiteFiles::SendFile(const std::string& sid, const std::string& vid, const std::string& rid,
                          const std::string& fileName, const std::string& bytes) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        const Account* op = st_.AccountOf(s);
        Chat* c = st_.FindChat(rid);
        VisitorRec* v = st_.FindVisitor(vid);
        // Only the operator of an active chat with this very visitor may send. In every other case
        // nothing is stored and only the plain command reply goes back.
        if (op && c && v && c->vid == vid && c->state == ChatState::Active && c->opid == op->opid) {
            // The part's file name is the sender's full local path, in either separator style. The name
            // is GBK, whose second bytes may be "\\" (0x5C): a separator only where a character starts.
            std::string name = fileName;
            size_t cut = std::string::npos;
            // The loop keeps the position of the last separator. For "C:\dir\a.txt" the cut falls
            // before "a.txt". After a GBK lead byte (0x81–0xFE), the next byte is skipped, so it
            // is never taken as a separator.
            for (size_t i = 0; i < name.size(); ++i) {
                const auto c = static_cast<unsigned char>(name[i]);
                if (c == '/' || c == '\\') cut = i;
                if (c >= 0x81 && c <= 0xFE && i + 1 < name.size()) ++i;
            }
            if (cut != std::string::npos) name = name.substr(cut + 1);
            // A path that ends in a separator leaves an empty name, which becomes "file".
            if (name.empty()) name = "file";
            std::string refused;
            // The limit the login reply announced holds here too, whatever the store would take.
            if (static_cast<std::int64_t>(bytes.size()) > st_.options.maxFileBytes)
                return Reply{
                    "file refused: larger than " + std::to_string(st_.options.maxFileBytes) + " bytes",
                    {},
                    413};
            // On refusal, KeepFile writes the store's reason into refused and returns no id.
            const std::optional<std::string> id = st_.KeepFile(s.site, vid, name, bytes, &refused);
            // Past the store's caps: nothing is sent, and the upload fails where the operator sees it.
            // The reply carries no events: a failed upload's body is not read for them.
            if (!id) return Reply{"file refused: " + refused, {}, 413};
            std::string url = KeptFilePath(*id, name);
            std::time_t now = std::time(nullptr);
            // The transcript line links to the kept file, with the name escaped for the markup.
            st_.AddLine(*c, st_.OperatorFragment(*op,
                                                 "发送文件：<a href='" + url + "' target='_blank'>" +
                                                     XmlEscapeAttr(name) + "</a>",
                                                 now));
            // The visitor's notice gives the size in bytes of the data actually received.
            st_.ToVisitor(*v, "file",
                          {{"rid", rid},
                           {"opname", op->name},
                           {"name", name},
                           {"url", url},
                           {"size", std::to_string(bytes.size())}});
            st_.SendChatContent(*c);
        }
        return st_.CommandReply(s);
    });
}

Reply SiteFiles::FaqUpload(const std::string& sid, const std::string& bytes) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        const Account* op = st_.AccountOf(s);
        // A non-admin upload, or a body without "<root", is ignored, and the caller still gets an
        // ordinary command reply.
        if (!op || !op->admin || bytes.find("<root") == std::string::npos) return st_.CommandReply(s);
        st_.sites[s.site].faqXml = bytes;
        st_.SaveSiteFaq(st_.sites[s.site]);
        // Every sign-in of the site learns the new library path, but only the uploader receives
        // kFaqUpOk.
        st_.Broadcast(s.site, kFaqChanged, JoinFields({"/faq/" + s.site + ".xml"}));
        return st_.CommandReply(s, Frame(kFaqUpOk, 0, ""));
    });
}

Reply SiteFiles::FaqRefresh(const std::string& sid) {
    return st_.WithSession(sid, [&](SessionRec& s) {
        // A refresh queues the change notice to the asking sign-in alone.
        st_.Queue(s, kFaqChanged, JoinFields({"/faq/" + s.site + ".xml"}));
        return st_.CommandReply(s);
    });
}

std::optional<std::string> SiteFiles::FaqDocument(const std::string& site) {
    std::shared_lock lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return std::nullopt;
    return it->second.faqXml;
}

std::optional<StoredFile> SiteFiles::File(const std::string& id) {
    std::shared_lock lock(st_.mu);
    return st_.KeptFile(id);
}

bool SiteFiles::FileLinkSigned(const std::string& site, const std::string& opid, const std::string& fileId,
                               std::int64_t expires, const std::string& sig) {
    std::shared_lock lock(st_.mu);
    // Any valid, unretired sign-in of that operator whose id verifies the MAC is enough. The
    // expiry time is only an input to the MAC here.
    for (const auto& [id, s] : st_.sessions)
        if (s.valid && !s.retired && s.site == site && s.opid == opid &&
            FileLinkMacValid(fileId, id, expires, sig))
            return true;
    return false;
}

int SiteFiles::LeaveMsgCount(const std::string& site) {
    std::shared_lock lock(st_.mu);
    auto it = st_.sites.find(site);
    // An unknown site counts as 0.
    return it == st_.sites.end() ? 0 : it->second.leaveMsgCount;
}

bool SiteFiles::SetLeaveMsgCount(const std::string& site, int count) {
    std::lock_guard lock(st_.mu);
    auto it = st_.sites.find(site);
    if (it == st_.sites.end()) return false;
    it->second.leaveMsgCount = count;
    // An unknown site returns false before anything is touched or broadcast. A known one is marked
    // touched so the new count goes to the other processes with this turn.
    st_.Touched(ServiceState::Shared::Site, site);
    st_.Broadcast(site, kLeaveMsgCount, JoinFields({std::to_string(count)}));
    return true;
}

}  // namespace morvale::service
