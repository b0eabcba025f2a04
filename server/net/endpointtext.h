#pragma once

#include <asio/ip/tcp.hpp>

#include <string>

namespace talvenor::orderserver {

/// \brief An address and port as the console and the journal show them: "127.0.0.1:40312", or
/// "[::1]:40312" for IPv6.
[[nodiscard]] std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

} // namespace talvenor::orderserver
