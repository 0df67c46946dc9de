#pragma once

// The service's state and rules, HTTP-free and thread-safe (one lock over one state): the
// operator sign-ins with their event queues, the visitors with their chats, and the sites with their
// accounts and files. Its HTTP face puts it on the wire.

#include <memory>
#include <vector>

#include "service/json.h"
#include "service/operator_sessions.h"
#include "service/service_state.h"
#include "service/site_files.h"
#include "service/visitor_chats.h"
#include "service/widget_visitors.h"

namespace morvale::service {

// The state is built before the parts that work on it.
class ServiceStateOwner {
  protected:
    ServiceStateOwner(std::vector<Account> accounts, ServiceOptions options, ServiceSeams seams)
        : state_(std::make_unique<ServiceState>(std::move(accounts), std::move(options), std::move(seams))) {}
    std::unique_ptr<ServiceState> state_;
};

class Service : private ServiceStateOwner, public OperatorSessions, public VisitorChats, public SiteFiles,
                public VisitorWidget {
  public:
    // Seams left empty get safe defaults: no sign-in, random session ids, a store that keeps nothing.
    Service(std::vector<Account> accounts, ServiceOptions options, ServiceSeams seams = {});

    Json Snapshot();  // sites, sessions, visitors, chats (UTF-8)
};

}  // namespace morvale::service
