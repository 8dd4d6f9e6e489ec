#pragma once

// Who is at the other end of a loopback connection: the owner of the peer's
// socket, looked up in the kernel's socket tables by both endpoints.

#include <sys/socket.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavix::capture {

// The table key of an endpoint as the kernel prints it ("0100007F:1F90"),
// in both forms: the IPv4 table's and the IPv6 table's (IPv4-mapped).
struct EndpointKeys {
  std::string v4;
  std::string v6;
};
std::optional<EndpointKeys> endpoint_keys(const sockaddr_storage& address);

// The uid column of the row whose local address is `local` and remote
// address is `remote`, in one table's text ("/proc/net/tcp" form).
std::optional<uid_t> find_socket_uid(std::string_view table, std::string_view local, std::string_view remote);

// The owner of the socket at `peer` connected to our `local`, from
// "tcp" and "tcp6" under `proc_net`; none when no table has it.
std::optional<uid_t> loopback_peer_uid(const sockaddr_storage& peer, const sockaddr_storage& local,
                                       const std::filesystem::path& proc_net = "/proc/net");

}  // namespace kavix::capture
