/*
 * Finds which user owns the other end of a loopback TCP connection by writing both endpoints the
 * way the kernel's "tcp" and "tcp6" tables print them, then scanning those tables for the peer
 * socket's row. endpoint_keys makes both an IPv4 key and an IPv4-mapped IPv6 key for an address.
 * find_socket_uid reads one table's text, and loopback_peer_uid tries "tcp" first and "tcp6"
 * after. Each call reads the files again.
 */
#include "capture/server_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/fd.hpp"
#include "base/strings.hpp"

namespace kavix::capture {

namespace {

// The word is printed as the host reads it, not in network order, which is how the kernel's tables
// show addresses.
std::string hex_word(uint32_t word) {
  char buf[9];
  std::snprintf(buf, sizeof(buf), "%08X", word);
  return buf;
}

std::string port_hex(uint16_t network_port) {
  char buf[5];
  // The port is turned to host order first, so 8080 prints as "1F90".
  std::snprintf(buf, sizeof(buf), "%04X", ntohs(network_port));
  return buf;
}

// The words of the address as they lie in memory, the way the kernel prints them.
std::string v6_hex(const in6_addr& a) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    uint32_t word = 0;
    std::memcpy(&word, a.s6_addr + 4 * i, 4);
    out += hex_word(word);
  }
  return out;
}

// The next white-space separated field of `line`.
std::string_view next_field(std::string_view& line) {
  const size_t start = line.find_first_not_of(" \t");
  // With no field left, `line` is emptied and an empty view returned, so later calls also return
  // empty fields.
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const size_t end = line.find_first_of(" \t");
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

// A "/proc" file read whole; these report no size, so it is read to its end.
std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof(buf));
    // A read cut short by a signal is retried, not treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<EndpointKeys> endpoint_keys(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    in6_addr mapped{};
    // This builds ::ffff:a.b.c.d, so an IPv4 socket also gets a key for the "tcp6" table.
    mapped.s6_addr[10] = 0xFF;
    mapped.s6_addr[11] = 0xFF;
    std::memcpy(mapped.s6_addr + 12, &in.sin_addr, 4);
    return EndpointKeys{hex_word(in.sin_addr.s_addr) + ":" + port_hex(in.sin_port),
                        v6_hex(mapped) + ":" + port_hex(in.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    // A plain IPv6 address gets an empty v4 key, which makes find_socket_uid return none for the
    // "tcp" table.
    EndpointKeys keys{"", v6_hex(in6.sin6_addr) + ":" + port_hex(in6.sin6_port)};
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      uint32_t v4 = 0;
      std::memcpy(&v4, in6.sin6_addr.s6_addr + 12, 4);
      keys.v4 = hex_word(v4) + ":" + port_hex(in6.sin6_port);
    }
    return keys;
  }
  return std::nullopt;
}

std::optional<uid_t> find_socket_uid(std::string_view table, std::string_view local,
                                     std::string_view remote) {
  // Without this check, an empty key could match a line that has run out of fields.
  if (local.empty() || remote.empty()) return std::nullopt;
  while (!table.empty()) {
    const size_t eol = table.find('\n');
    std::string_view line = table.substr(0, eol);
    // A last line with no newline is still read.
    table.remove_prefix(eol == std::string_view::npos ? table.size() : eol + 1);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    next_field(line);
    // Case does not matter, so keys match the kernel's upper-case hex whatever case they are in.
    if (!ascii_iequals(next_field(line), local) || !ascii_iequals(next_field(line), remote)) continue;
    // This skips st, tx_queue:rx_queue, tr:tm->when and retrnsmt to reach the uid column.
    for (int skip = 0; skip < 4; ++skip) next_field(line);
    const std::string_view uid_text = next_field(line);
    uid_t uid = 0;
    if (uid_text.empty()) return std::nullopt;
    for (const char c : uid_text) {
      // A uid column with anything but digits gives no answer rather than part of a number.
      if (c < '0' || c > '9') return std::nullopt;
      uid = uid * 10 + static_cast<uid_t>(c - '0');
    }
    return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> loopback_peer_uid(const sockaddr_storage& peer, const sockaddr_storage& local,
                                       const std::filesystem::path& proc_net) {
  const auto peer_keys = endpoint_keys(peer);
  const auto local_keys = endpoint_keys(local);
  if (!peer_keys || !local_keys) return std::nullopt;
  // A client socket of either family reaches an IPv4 listener: an IPv6 one
  // shows in "tcp6" with IPv4-mapped addresses.
  if (auto table = read_proc_file(proc_net / "tcp")) {
    if (auto uid = find_socket_uid(*table, peer_keys->v4, local_keys->v4)) return uid;
  }
  if (auto table = read_proc_file(proc_net / "tcp6")) {
    if (auto uid = find_socket_uid(*table, peer_keys->v6, local_keys->v6)) return uid;
  }
  return std::nullopt;
}

}  // namespace kavix::capture
