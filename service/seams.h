#pragma once

// What differs between the stand-in service and the real one, behind small interfaces: how a
// sign-in's password is checked (a plain table in the stand-in; argon2id hashes in the store, with
// throttling, in morvale-server), where session ids come from (seeded and predictable in the
// stand-in; the system's CSPRNG otherwise) and where the state is written through to (Store).

#include <functional>
#include <memory>
#include <string>

#include "service/store.h"

namespace morvale::service {

struct SignInCheck {
    enum Verdict { Accepted, Refused, Throttled };
    Verdict verdict = Refused;
};

class SignInChecker {
  public:
    virtual ~SignInChecker() = default;
    // Whether pass is the password of login on site, asked from the address peer. Called without
    // the state's lock held (a password hash takes its time); may refuse with Throttled when that
    // account or address has tried too often.
    virtual SignInCheck Check(const std::string& site, const std::string& login, const std::string& pass,
                              const std::string& peer) = 0;
    // The same, answered through done: at once on the caller's thread here; a checker whose hash
    // is slow runs it on threads of its own, so that the thread serving requests never waits. Such a
    // checker finishes its pending checks before the service it serves goes away.
    virtual void CheckAsync(const std::string& site, const std::string& login, const std::string& pass,
                            const std::string& peer, std::function<void(SignInCheck)> done) {
        done(Check(site, login, pass, peer));
    }
    // Whether a signed-in operator may go on: false once the account is disabled or gone. Asked at
    // each keep-alive, without the state's lock held.
    virtual bool StillAllowed(const std::string& site, const std::string& login) {
        (void)site, (void)login;
        return true;
    }
    // Gives a new account (a registered site's administrator) its password; false when this checker
    // keeps none.
    virtual bool SetPassword(const std::string& site, const std::string& login, const std::string& pass) {
        (void)site, (void)login, (void)pass;
        return false;
    }
};

// Registration of new sites over the wire, where the sites are kept for real (morvale-server): checks
// what was typed, turns away floods, and keeps the site with its administrator where sign-ins find
// them. Without one, the service registers sites in memory and gives the password to its sign-in
// checker (the stand-in service).
class SiteRegistrar {
  public:
    struct Outcome {
        bool created = false;
        std::string opid;  // the new administrator's, when created
    };
    virtual ~SiteRegistrar() = default;
    // site and login lower-case, pass as the workbench sent it (GBK), peer the asking address. Called
    // without the state's lock; answers through done, maybe on a thread of its own (a registrar that
    // does so finishes its pending registrations before the service it serves goes away).
    virtual void RegisterAsync(const std::string& site, const std::string& login, const std::string& pass,
                               const std::string& peer, std::function<void(Outcome)> done) = 0;
};

// Refuses every registration: a service whose sites are made by its administrator alone.
class NoRegistration : public SiteRegistrar {
  public:
    void RegisterAsync(const std::string&, const std::string&, const std::string&, const std::string&,
                       std::function<void(Outcome)> done) override {
        done({});
    }
};

class SessionIdSource {
  public:
    virtual ~SessionIdSource() = default;
    // A new session id: letters and digits only (it travels in a cookie and a channel name).
    virtual std::string NewId() = 0;
};

// 26 characters of [a-z0-9] from the system's CSPRNG (getrandom), about 134 bits.
class RandomSessionIds : public SessionIdSource {
  public:
    std::string NewId() override;
};

// Refuses every sign-in: what a service given no checker does.
class NoSignIn : public SignInChecker {
  public:
    SignInCheck Check(const std::string&, const std::string&, const std::string&,
                      const std::string&) override {
        return {};
    }
};

// The service's collaborators; each left empty gets the safe default (no sign-in, random session
// ids, a MemoryStore, sites registered in memory).
struct ServiceSeams {
    std::shared_ptr<Store> store;
    std::shared_ptr<SignInChecker> signIn;
    std::shared_ptr<SessionIdSource> sessionIds;
    std::shared_ptr<SiteRegistrar> registrar = nullptr;
    // Other processes serving the same store (none: this process alone holds the live state).
    std::shared_ptr<StateLog> stateLog = nullptr;
};

}  // namespace morvale::service
