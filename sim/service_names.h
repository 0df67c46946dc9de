#pragma once

// The stand-in service is the service library with its test faces around it; its code names the
// library's types (Service, Reply, Json, ...) without the namespace.

namespace morvale::service {}

namespace morvale::sim {
using namespace morvale::service;
}  // namespace morvale::sim
