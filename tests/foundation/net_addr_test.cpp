#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ktl/foundation/net/display_buffer.hpp"
#include "ktl/foundation/net/ip_addr.hpp"
#include "ktl/foundation/net/socket_addr.hpp"
#include "ktl/heap/fmt/format.hpp"

using namespace ktl::net;
using ktl::str;
using ktl::u16;
using ktl::u32;
using ktl::u64;
using ktl::u8;
using ktl::usize;

namespace {

str s_of(const std::string& s) { return str::from_utf8_unchecked(s); }
template <class T>
std::string show(const T& v) {
  return std::string(ktl::format("{}", v));
}
template <class T>
std::string show_dbg(const T& v) {
  return std::string(ktl::format("{:?}", v));
}

// Each accepted text must also print back unchanged, so the good rows have to be in canonical
// spelling. The bad rows cover range, leading zeros, octet count, stray spaces and trailing text.
TEST(Ipv4Parse, SampleTable) {
  struct Case {
    const char* text;
    bool ok;
    u32 bits;
  } cases[] = {
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"1.2.3.4", true, 0x01020304},
      {"10.0.100.9", true, 0x0A006409},
      {"256.0.0.1", false, 0},
      {"01.2.3.4", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"0x1.2.3.4", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.4 ", false, 0},
      {"1..2.3", false, 0},
      {"", false, 0},
      {"1.2.3.0004", false, 0},  // a fourth digit fails the octet
      {"1.2.3.-4", false, 0},
      {"255.255.255.2555", false, 0},  // 16 bytes
      {"1.2.3.4:80", false, 0},
  };
  for (const Case& c : cases) {
    auto r = Ipv4Addr::from_str(s_of(c.text));
    // ASSERT rather than EXPECT, because the branches below read the value or the error according
    // to c.ok and need the result to be of that kind.
    ASSERT_EQ(r.is_ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.ok_ref().to_bits(), c.bits) << c.text;
      EXPECT_EQ(show(r.ok_ref()), c.text);
    } else {
      EXPECT_EQ(show(r.err_ref()), "invalid IPv4 address syntax") << c.text;
    }
  }
}

// Parses as IPv6 and prints back; "" expected means the parse fails.
TEST(Ipv6, ParseAndPrintTable) {
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},         // the longer run wins
      {"1:0:0:1:0:0:1:1", "1::1:0:0:1:1"},       // the first of equal runs wins
      {"1:0:1:1:1:1:1:1", "1:0:1:1:1:1:1:1"},    // one zero group stays
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::FFFF:102:304", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::102:304"},                // IPv4-compatible: no dotted form
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},    // "::" stands for one group
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"ABCD:EF01::", "abcd:ef01::"},
      {"0001:002:03::", "1:2:3::"},
      {"fe80::1", "fe80::1"},
      {"1.2.3.4::", ""},
      {"1:2:3:4:5:6:7:1.2.3.4", ""},
      {"1:2:3:4:5:6:7:8::", ""},
      {":::", ""},
      {"12345::", ""},
      {"1:2:3:4:5:6:7", ""},
      {"1::2::3", ""},
      {"::1.2.3", ""},
      {"::01.2.3.4", ""},
      {"1.2.3.4", ""},
      {"[::1]", ""},
      {"::g", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = Ipv6Addr::from_str(s_of(c.text));
    if (*c.printed == 0) {
      // gtest evaluates the streamed operands only when the assertion fails, so ok_ref() is
      // reached only if the parse did succeed.
      ASSERT_TRUE(r.is_err()) << c.text << " parsed as " << show(r.ok_ref());
      EXPECT_EQ(show(r.err_ref()), "invalid IPv6 address syntax");
    } else {
      ASSERT_TRUE(r.is_ok()) << c.text;
      EXPECT_EQ(show(r.ok_ref()), c.printed) << c.text;
      // Debug output has to be the same text as Display, without quotes or a type name.
      EXPECT_EQ(show_dbg(r.ok_ref()), c.printed) << c.text;
    }
  }
  // Five groups are written, so "::" stands for the remaining three, although the text already has
  // a shorter zero run spelled out.
  EXPECT_EQ(Ipv6Addr::from_str("1:0:0:1::1").unwrap(), Ipv6Addr(1, 0, 0, 1, 0, 0, 0, 1));
}

// An IPv4-mapped text stays an IPv6 address after parsing; only to_canonical turns it into the
// IPv4 one. A failure reports the general IP kind, not the kind of whichever parser ran last.
TEST(IpAddr, TriesIpv4ThenIpv6) {
  auto a = IpAddr::from_str("1.2.3.4").unwrap();
  EXPECT_TRUE(a.is_ipv4());
  auto b = IpAddr::from_str("::ffff:1.2.3.4").unwrap();
  EXPECT_TRUE(b.is_ipv6());
  EXPECT_EQ(show(b), "::ffff:1.2.3.4");
  EXPECT_EQ(b.to_canonical(), IpAddr(Ipv4Addr(1, 2, 3, 4)));
  for (const char* bad : {"1.2.3.4x", "1.2.3.4:80", "", "localhost"}) {
    auto r = IpAddr::from_str(s_of(bad));
    ASSERT_TRUE(r.is_err()) << bad;
    EXPECT_EQ(show(r.err_ref()), "invalid IP address syntax");
  }
}

// Ports may have leading zeros, unlike IPv4 octets, but no sign, and must fit 16 bits. A scope
// must fit 32 bits, so 4294967295 passes and 4294967296 fails; scope 0 is accepted and then left
// out of the printed form.
TEST(SocketAddrParse, SampleTable) {
  struct Case {
    const char* text;
    const char* printed;  // "" for a parse failure
  } cases[] = {
      {"[::1]:80", "[::1]:80"},
      {"[fe80::1%2]:80", "[fe80::1%2]:80"},
      {"[fe80::1%0]:80", "[fe80::1]:80"},
      {"[::1%4294967295]:1", "[::1%4294967295]:1"},
      {"1.2.3.4:00080", "1.2.3.4:80"},
      {"1.2.3.4:65535", "1.2.3.4:65535"},
      {"1.2.3.4:65536", ""},
      {"1.2.3.4", ""},
      {"1.2.3.4:", ""},
      {"[::1]", ""},
      {"::1:80", ""},
      {"[::1%]:80", ""},
      {"[::1%4294967296]:80", ""},
      {"[::1]:+80", ""},
      {"[1.2.3.4]:80", ""},
  };
  for (const Case& c : cases) {
    auto r = SocketAddr::from_str(s_of(c.text));
    if (*c.printed == 0) {
      ASSERT_TRUE(r.is_err()) << c.text;
      EXPECT_EQ(show(r.err_ref()), "invalid socket address syntax");
    } else {
      ASSERT_TRUE(r.is_ok()) << c.text;
      EXPECT_EQ(show(r.ok_ref()), c.printed);
    }
  }
  // The concrete V6 type exposes the fields that the table can check only through the printed
  // text. Flow info has no place in the syntax, so it comes out as 0.
  auto v6 = SocketAddrV6::from_str("[fe80::1%2]:80").unwrap();
  EXPECT_EQ(v6.scope_id(), 2u);
  EXPECT_EQ(v6.port(), 80);
  EXPECT_EQ(v6.flowinfo(), 0u);
  EXPECT_EQ(SocketAddrV4::from_str("1.2.3.4:00080").unwrap().port(), 80);
  // Each type reports its own kind.
  EXPECT_EQ(show(SocketAddrV6::from_str("[::1]").unwrap_err()), "invalid IPv6 socket address syntax");
  // Without brackets the last colon could belong to the address or introduce the port, so the form
  // is refused.
  EXPECT_EQ(show(SocketAddrV6::from_str("::1:80").unwrap_err()), "invalid IPv6 socket address syntax");
  EXPECT_EQ(show(SocketAddrV6::from_str("1.2.3.4:1").unwrap_err()), "invalid IPv6 socket address syntax");
  EXPECT_EQ(show(SocketAddrV4::from_str("[::1]:1").unwrap_err()), "invalid IPv4 socket address syntax");
  // The Debug form of the error names the kind, here SocketV4.
  EXPECT_EQ(show_dbg(SocketAddrV4::from_str("x").unwrap_err()), "AddrParseError(SocketV4)");
  // The flow info is never shown.
  EXPECT_EQ(show(SocketAddrV6(Ipv6Addr::LOCALHOST, 9, 77, 0)), "[::1]:9");
}

TEST(AddressDisplay, PaddingCoversTheWholeText) {
  Ipv4Addr a(1, 2, 3, 4);
  EXPECT_EQ(std::string(ktl::format("{:>20}", a)), "             1.2.3.4");
  EXPECT_EQ(std::string(ktl::format("{:-^11}", a)), "--1.2.3.4--");
  EXPECT_EQ(std::string(ktl::format("{:.3}", a)), "1.2");
  EXPECT_EQ(std::string(ktl::format("{:<12}|", Ipv6Addr::LOCALHOST)), "::1         |");
  EXPECT_EQ(std::string(ktl::format("{:>12}", SocketAddrV4(a, 80))), "  1.2.3.4:80");
  EXPECT_EQ(std::string(ktl::format("{:*<12?}", SocketAddr(IpAddr(Ipv6Addr::LOCALHOST), 1))),
            "[::1]:1*****");
  // The longest forms fit their buffers.
  SocketAddrV6 longest(Ipv6Addr(0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xfffe, 0xffff), 65535, 0,
                       4294967295u);
  std::string t = "[ffff:ffff:ffff:ffff:ffff:ffff:fffe:ffff%4294967295]:65535";
  EXPECT_EQ(t.size(), 58u);
  EXPECT_EQ(std::string(ktl::format("{:>60}", longest)), "  " + t);
  EXPECT_EQ(std::string(ktl::format("{:>16}", Ipv4Addr::BROADCAST)), " 255.255.255.255");
  EXPECT_EQ(show(AddrParseError(AddrKind::Ipv4)), "invalid IPv4 address syntax");
  EXPECT_EQ(std::string(ktl::format("{:>30}", AddrParseError(AddrKind::Ip))),
            "     invalid IP address syntax");
}

// A write that does not fit must leave the content alone: "def" needs 3 bytes with only 2 free, so
// "abc" remains and "de" still fits exactly. An empty write succeeds even on a full buffer.
TEST(DisplayBuffer, FailsWithoutWritingWhenFull) {
  DisplayBuffer<5> b;
  EXPECT_TRUE(b.write_str("abc").is_ok());
  EXPECT_TRUE(b.write_str("def").is_err());
  EXPECT_EQ(b.as_str().sv(), "abc");
  EXPECT_TRUE(b.write_str("de").is_ok());
  EXPECT_EQ(b.as_str().sv(), "abcde");
  EXPECT_TRUE(b.write_str("").is_ok());
  EXPECT_TRUE(b.write_str("x").is_err());
}

TEST(Addresses, ConversionsAndOperators) {
  Ipv4Addr a(192, 168, 1, 77);
  EXPECT_EQ(Ipv4Addr::from_bits(a.to_bits()), a);
  EXPECT_EQ(a.to_ipv6_mapped().to_ipv4_mapped().unwrap(), a);
  // 192.168 becomes c0a8 and 1.77 becomes 014d, printed without its leading zero.
  EXPECT_EQ(show(a.to_ipv6_compatible()), "::c0a8:14d");
  // The compatible form lacks the ffff group, so to_ipv4_mapped refuses it while to_ipv4 on the
  // next line accepts it.
  EXPECT_TRUE(a.to_ipv6_compatible().to_ipv4_mapped().is_none());
  EXPECT_EQ(a.to_ipv6_compatible().to_ipv4().unwrap(), a);
  Ipv4Addr m = a;
  m &= Ipv4Addr(255, 255, 255, 0);
  EXPECT_EQ(m, Ipv4Addr(192, 168, 1, 0));
  m |= Ipv4Addr(0, 0, 0, 255);
  EXPECT_EQ(m, Ipv4Addr(192, 168, 1, 255));
  Ipv6Addr b = Ipv6Addr::from_str("2001:db8::ff").unwrap();
  EXPECT_EQ(Ipv6Addr::from_bits(b.to_bits()), b);
  EXPECT_EQ(b.segments()[0], 0x2001);
  EXPECT_EQ(b.octets()[15], 0xff);
  // The mask keeps the first group and turns the last from 0x00ff into 0x000f; the zero groups
  // between clear db8.
  b &= Ipv6Addr(0xffff, 0, 0, 0, 0, 0, 0, 0xff0f);
  EXPECT_EQ(show(b), "2001::f");
  b |= Ipv6Addr(0, 1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(show(b), "2001:1::f");
  EXPECT_TRUE(Ipv4Addr::LOCALHOST.is_loopback());
  EXPECT_TRUE(Ipv6Addr::LOCALHOST.is_loopback());
  EXPECT_TRUE(Ipv4Addr(172, 31, 0, 1).is_private());
  EXPECT_FALSE(Ipv4Addr(172, 32, 0, 1).is_private());
  EXPECT_TRUE(Ipv4Addr(224, 0, 0, 1).is_multicast());
  SocketAddr s(IpAddr(a), 5);
  // Setting an IPv6 address on an IPv4 socket address switches the family and keeps port 5.
  s.set_ip(IpAddr(Ipv6Addr::LOCALHOST));
  EXPECT_EQ(show(s), "[::1]:5");
  s.set_port(6);
  EXPECT_EQ(s.port(), 6);
  // Ordering puts the family first: the highest IPv4 address is still below the lowest IPv6 one.
  EXPECT_LT(IpAddr(Ipv4Addr::BROADCAST), IpAddr(Ipv6Addr::UNSPECIFIED));
}

// Valid indexes are 0 to 7, so 8 is the first that must panic.
TEST(AddressesDeathTest, SegmentIndexIsChecked) {
  EXPECT_DEATH((void)Ipv6Addr::LOCALHOST.segment(8), "index out of bounds: the len is 8 but the index is 8");
}

// The printers against inet_ntop. They agree everywhere except on
// IPv4-compatible addresses (the first six groups zero and the seventh not),
// which inet_ntop writes as ::a.b.c.d and this library, like RFC 5952's
// recommendation to keep the dotted form for mapped addresses only, writes
// in hexadecimal.
std::string ntop6(const Ipv6Addr& a) {
  char buf[INET6_ADDRSTRLEN];
  auto o = a.octets();
  // EXPECT is used because gtest's ASSERT macros need a function that returns void.
  EXPECT_NE(::inet_ntop(AF_INET6, o.data, buf, sizeof buf), nullptr);
  return buf;
}
bool ipv4_compatible(const Ipv6Addr& a) {
  for (int i = 0; i < 6; ++i)
    if (a.segment(i) != 0) return false;
  // With the seventh group zero as well, as in ::1 or ::ffff, both printers give the same
  // hexadecimal text, so such addresses belong in the ordinary comparison.
  return a.segment(6) != 0;
}
// An ASSERT that fails in here leaves only this function, so the calling loop goes on to its next
// address.
void check_v6_against_ntop(const Ipv6Addr& a) {
  std::string ours = show(a);
  std::string theirs = ntop6(a);
  if (ipv4_compatible(a)) {
    auto s = a.segments();
    char expect[64];
    // The tail 0x10000 gives "::1:0": the last group is printed even when zero, because it is not
    // part of the run of six.
    std::snprintf(expect, sizeof expect, "::%x:%x", s[6], s[7]);
    EXPECT_EQ(ours, expect);
    // Proves that the exception is needed: if inet_ntop printed the same form, this would fail.
    EXPECT_NE(ours, theirs);
  } else {
    EXPECT_EQ(ours, theirs);
  }
  // Whatever the form, it parses back to the same address, and inet_pton
  // reads it the same way.
  auto back = Ipv6Addr::from_str(s_of(ours));
  ASSERT_TRUE(back.is_ok()) << ours;
  EXPECT_EQ(back.ok_ref(), a) << ours;
  u8 raw[16];
  ASSERT_EQ(::inet_pton(AF_INET6, ours.c_str(), raw), 1) << ours;
  EXPECT_EQ(std::memcmp(raw, a.octets().data, 16), 0) << ours;
}

// Covers every start and length that fits in eight groups, from no zeros (len 0) to all zeros,
// eight times each with different values elsewhere.
TEST(AddressDifferential, Ipv6PrinterZeroRunsOfEveryLengthAndPosition) {
  std::mt19937_64 rng(17);
  for (int start = 0; start < 8; ++start)
    for (int len = 0; start + len <= 8; ++len)
      for (int rep = 0; rep < 8; ++rep) {
        u16 g[8];
        // The remainder plus 1 lies in 1 to 0xFFFF, so groups outside the run are never zero and
        // cannot lengthen it by chance.
        for (int i = 0; i < 8; ++i) g[i] = i >= start && i < start + len ? 0 : u16(rng() % 0xFFFF + 1);
        // Sometimes a second run elsewhere, to exercise the tie rule.
        if (rep % 2 == 1) {
          int j = int(rng() % 8);
          // The extra pair must fit in the eight groups and not overlap the main run. With start
          // 0, len 2 and j 4, groups 0-1 and 4-5 are zero, and the first run must be the one
          // shortened.
          if (j + 1 < 8 && (j + 1 < start || j > start + len)) g[j] = g[j + 1] = 0;
        }
        check_v6_against_ntop(Ipv6Addr(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]));
      }
  // The first three tails leave the seventh group zero and the others do not, so the compatible
  // forms take both branches of check_v6_against_ntop.
  for (u32 tail : {0u, 1u, 0xFFFFu, 0x10000u, 0x01020304u, 0xFFFFFFFFu}) {
    check_v6_against_ntop(Ipv4Addr::from_bits(tail).to_ipv6_compatible());
    check_v6_against_ntop(Ipv4Addr::from_bits(tail).to_ipv6_mapped());
  }
}

TEST(AddressDifferential, RandomAddressesAgainstNtopAndPton) {
  std::mt19937_64 rng(1717);
  for (int i = 0; i < 4000; ++i) {
    u16 g[8];
    for (int k = 0; k < 8; ++k) {
      // One draw serves twice: its remainder picks the kind of group and its higher bits give the
      // value.
      u64 r = rng();
      // Plenty of zero and small groups, so runs and short digits appear.
      g[k] = r % 3 == 0 ? 0 : r % 3 == 1 ? u16((r >> 8) % 16) : u16(r >> 16);
    }
    check_v6_against_ntop(Ipv6Addr(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]));

    u32 bits = u32(rng());
    // Clears the second octet and limits the last to 0 to 15, so that zero and short octets turn
    // up often.
    if (i % 4 == 0) bits &= 0xFF00FF0F;
    Ipv4Addr a = Ipv4Addr::from_bits(bits);
    char buf[INET_ADDRSTRLEN];
    auto o = a.octets();
    ASSERT_NE(::inet_ntop(AF_INET, o.data, buf, sizeof buf), nullptr);
    EXPECT_EQ(show(a), buf);
    EXPECT_EQ(Ipv4Addr::from_str(s_of(buf)).unwrap(), a);
  }
}

// Mutated texts: on every input both parsers accept, they agree.
TEST(AddressDifferential, ParserAgreesWithPtonWhereBothAccept) {
  std::mt19937_64 rng(99);
  // Colon and dot are listed twice to make separators more frequent. Users take sizeof minus 1,
  // which leaves out the terminating NUL, so t.c_str() shows inet_pton the whole text.
  const char alphabet[] = "0123456789abcdefABCDEF:.:.";
  int both4 = 0, both6 = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    if (i % 2 == 0) {
      // Start from a valid form and change a byte or two.
      u32 bits = u32(rng());
      // A quarter of all inputs start as IPv4 and a quarter as IPv6, the latter with fixed zero
      // groups so that "::" appears.
      t = i % 4 == 0 ? show(Ipv4Addr::from_bits(bits))
                     : show(Ipv6Addr(u16(rng()), 0, 0, u16(rng() % 3), 0, u16(rng()), 0, u16(bits)));
      // Zero to two edits. About a third of the texts stay as printed and so remain valid. The
      // empty check keeps the modulo below from dividing by zero after erasures.
      for (int m = int(rng() % 3); m > 0 && !t.empty(); --m) {
        usize pos = rng() % t.size();
        switch (rng() % 3) {
          case 0: t[pos] = alphabet[rng() % (sizeof alphabet - 1)]; break;
          case 1: t.erase(pos, 1); break;
          default: t.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        }
      }
    } else {
      usize n = rng() % 20;
      for (usize k = 0; k < n; ++k) t += alphabet[rng() % (sizeof alphabet - 1)];
    }
    u8 raw[16];
    auto r4 = Ipv4Addr::from_str(s_of(t));
    if (r4.is_ok() && ::inet_pton(AF_INET, t.c_str(), raw) == 1) {
      ++both4;
      EXPECT_EQ(std::memcmp(raw, r4.ok_ref().octets().data, 4), 0) << t;
    }
    // The IPv4 parser is the stricter one: whatever it accepts, pton does.
    if (r4.is_ok()) {
      EXPECT_EQ(::inet_pton(AF_INET, t.c_str(), raw), 1) << t;
    }
    auto r6 = Ipv6Addr::from_str(s_of(t));
    // For IPv6 only the inputs that both accept are compared; a text that just one of them takes
    // is not counted as an error.
    if (r6.is_ok() && ::inet_pton(AF_INET6, t.c_str(), raw) == 1) {
      ++both6;
      EXPECT_EQ(std::memcmp(raw, r6.ok_ref().octets().data, 16), 0) << t;
    }
  }
  // The mutation mix keeps enough accepted inputs to mean something.
  EXPECT_GT(both4, 500);
  // Each family starts from about 5000 valid texts. If a change to the mix dropped the accepted
  // count this low, the byte comparisons above would prove little.
  EXPECT_GT(both6, 500);
}

}  // namespace
