/*
 * Formats a TCP endpoint as address:port, putting IPv6 addresses in brackets, for example
 * "[::1]:9000".
 */
#include "tools/order-server/endpointtext.h"

namespace talvenor::orderserver {

std::string endpointText(const asio::ip::tcp::endpoint& endpoint)
{
    const std::string port = std::to_string(endpoint.port());
    const asio::ip::address address = endpoint.address();
    if (address.is_v6())
        return '[' + address.to_string() + "]:" + port;
    return address.to_string() + ':' + port;
}

} // namespace talvenor::orderserver
