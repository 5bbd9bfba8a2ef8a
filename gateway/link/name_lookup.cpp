/*
 * Resolves a host to TCP endpoints without making the caller wait for a name service. A first pass
 * accepts numeric addresses only and finishes on the calling thread. If it ends in host_not_found,
 * the host is treated as a name, and a detached thread repeats the lookup without that
 * restriction. Both passes share one function, which translates getaddrinfo's errors and copies
 * its list into endpoints, and both deliver through the same callback.
 */
#include "gateway/link/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace kiv2zolt::link {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Several codes fold into host_not_found, the default included. This steers system_resolve: in the
// numeric pass that value means "try it as a name", while other errors end the lookup.
error_code lookup_error(int code) {
    switch (code) {
        case EAI_AGAIN:
            return asio::error::host_not_found_try_again;
        case EAI_BADFLAGS:
            return asio::error::invalid_argument;
        case EAI_FAIL:
            return asio::error::no_recovery;
        case EAI_FAMILY:
            return asio::error::address_family_not_supported;
        case EAI_MEMORY:
            return asio::error::no_memory;
        case EAI_NONAME:
        case EAI_ADDRFAMILY:
        case EAI_NODATA:
            return asio::error::host_not_found;
        case EAI_SERVICE:
            return asio::error::service_not_found;
        case EAI_SOCKTYPE:
            return asio::error::socket_type_not_supported;
        case EAI_SYSTEM:
            // EAI_SYSTEM only says that errno holds the cause, so errno is read before another
            // call can change it.
            return {errno, boost::system::system_category()};
        default:
            return asio::error::host_not_found;
    }
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// getaddrinfo with the link's hints; `extra_flags` adds AI_NUMERICHOST.
std::pair<error_code, Endpoints> lookup(const std::string& host, const std::string& service,
                                        int extra_flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once per type, and each copy
    // would be tried in turn.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG | extra_flags;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // Frees the list on every return path; the deleter is not run for the null pointer that a
    // failed lookup leaves.
    const std::unique_ptr<addrinfo, AddrInfoFree> owned(found);
    if (result != 0) {
        return {lookup_error(result), {}};
    }
    Endpoints endpoints;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) {
            continue;
        }
        asio::ip::tcp::endpoint endpoint;
        // Keeps the copy below within the endpoint's own storage.
        if (entry->ai_addrlen > endpoint.capacity()) {
            continue;
        }
        // The raw socket address already carries the port taken from the service text, so it is
        // not set separately.
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    // A list with no usable entry becomes an error, so success comes with at least one endpoint.
    if (endpoints.empty()) {
        return {asio::error::host_not_found, {}};
    }
    return {error_code(), std::move(endpoints)};
}

}  // namespace

void system_resolve(const std::string& host, const std::string& service, ResolveDone done) {
    // A numeric address needs no name service and comes back at once.
    auto [ec, endpoints] = lookup(host, service, AI_NUMERICHOST);
    // Success and errors other than host_not_found are final here, and the callback runs before
    // system_resolve returns.
    if (ec != asio::error::host_not_found) {
        done(ec, std::move(endpoints));
        return;
    }
    // A name may take as long as the name service likes. The thread owns copies
    // of everything it uses, so the link need not outlive it.
    try {
        std::thread([host, service, done] {
            auto [error, found] = lookup(host, service, 0);
            done(error, std::move(found));
        }).detach();
    } catch (const std::system_error& e) {
        // No thread could be started, so the failure is reported on the calling thread. The
        // callback was copied into the lambda, not moved, and is still usable here.
        done(error_code(e.code().value(), boost::system::system_category()), {});
    }
}

}  // namespace kiv2zolt::link
