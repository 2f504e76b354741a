// AddrParseError: why a text is not an IP or socket address. The parsers
// themselves are the parse_ascii / from_str members of the address types.
//
//   auto r = ktl::net::Ipv4Addr::from_str("256.0.0.1");
//   ktl::format("{}", r.unwrap_err());   // "invalid IPv4 address syntax"
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::net {

// Which type was asked for; each has its own message.
enum class AddrKind : u8 { Ip, Ipv4, Ipv6, Socket, SocketV4, SocketV6 };

// A string that is not an address of the requested kind.
class KTL_API AddrParseError {
 public:
  // The error of a parse that asked for a `kind` address.
  constexpr explicit AddrParseError(AddrKind kind) : kind_(kind) {}
  // The kind of address that was asked for.
  constexpr AddrKind kind() const { return kind_; }
  // "invalid IP address syntax", "invalid IPv4 address syntax", ...
  str message() const;
  friend constexpr bool operator==(AddrParseError, AddrParseError) = default;

 private:
  AddrKind kind_;
};

}  // namespace ktl::net

namespace ktl::fmt {
// The kind's message, padded like any text.
template <>
struct KTL_API Display<net::AddrParseError> {
  static Result fmt(const net::AddrParseError& e, Formatter& f);  // Pads message().
};
// AddrParseError(Ipv4).
template <>
struct KTL_API Debug<net::AddrParseError> {
  static Result fmt(const net::AddrParseError& e, Formatter& f);  // AddrParseError(<kind>).
};
}  // namespace ktl::fmt
