#include "ktl/system/symbolize/maps.hpp"

#include "ktl/foundation/num/int_parse.hpp"
#include "ktl/foundation/str/iter.hpp"
#include "ktl/foundation/str/validations.hpp"
#include "ktl/system/fs.hpp"

namespace ktl::symbolize {

namespace {
bool is_space(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Skips leading white space and cuts at the next space.
Slice<const u8> next_field(Slice<const u8>& rest) {
  // Moves `rest` past the field and the one space that ends it. When the field runs to the end,
  // `rest` becomes empty and later calls return empty fields, which is how a missing column shows
  // up. White space of other kinds is skipped in front but does not end a field.
  usize i = 0;
  while (i < rest.len() && is_space(rest.as_ptr()[i])) ++i;
  usize j = i;
  while (j < rest.len() && rest.as_ptr()[j] != ' ') ++j;
  Slice<const u8> field(rest.as_ptr() + i, j - i);
  rest = j < rest.len() ? Slice<const u8>(rest.as_ptr() + j + 1, rest.len() - j - 1) : Slice<const u8>();
  return field;
}

Option<u64> hex(Slice<const u8> s) {
  auto r = num::from_ascii_radix<u64>(s, 16);
  if (r.is_err()) return None;
  return r.ok_ref();
}

Option<usize> split_at_byte(Slice<const u8> s, u8 b) {
  for (usize i = 0; i < s.len(); ++i)
    if (s.as_ptr()[i] == b) return i;
  return None;
}
}  // namespace

Result<MapsEntry, str> parse_maps_line(str line) {
  Slice<const u8> rest(line.as_ptr(), line.len());
  Slice<const u8> address = next_field(rest);
  Slice<const u8> perms = next_field(rest);
  Slice<const u8> offset = next_field(rest);
  Slice<const u8> dev = next_field(rest);
  Slice<const u8> inode = next_field(rest);
  if (address.is_empty()) return Err(str("Couldn't find address"));
  if (perms.is_empty()) return Err(str("Couldn't find permissions"));
  if (offset.is_empty()) return Err(str("Couldn't find offset"));
  if (dev.is_empty()) return Err(str("Couldn't find dev"));
  if (inode.is_empty()) return Err(str("Couldn't find inode"));
  usize i = 0;
  while (i < rest.len() && is_space(rest.as_ptr()[i])) ++i;
  Slice<const u8> pathname(rest.as_ptr() + i, rest.len() - i);

  Option<usize> dash = split_at_byte(address, '-');
  if (dash.is_none()) return Err(str("Couldn't parse address range"));
  usize d = dash.unwrap_unchecked();
  Option<u64> start = hex(Slice<const u8>(address.as_ptr(), d));
  Option<u64> end = hex(Slice<const u8>(address.as_ptr() + d + 1, address.len() - d - 1));
  if (start.is_none() || end.is_none()) return Err(str("Couldn't parse hex number"));
  // Four characters, not bytes (the line is UTF-8; fields end at spaces).
  char32_t p[4];
  usize chars = 0;
  for (char32_t ch : str::from_utf8_unchecked(perms.as_ptr(), perms.len()).chars()) {
    if (chars == 4) {
      ++chars;
      break;
    }
    p[chars++] = ch;
  }
  if (chars < 4) return Err(str("insufficient perms"));
  if (chars > 4) return Err(str("too many perms"));
  Option<u64> off = hex(offset);
  if (off.is_none()) return Err(str("Couldn't parse hex number"));
  Option<usize> colon = split_at_byte(dev, ':');
  if (colon.is_none()) return Err(str("Couldn't parse dev"));
  usize c = colon.unwrap_unchecked();
  Option<u64> major = hex(Slice<const u8>(dev.as_ptr(), c));
  Option<u64> minor = hex(Slice<const u8>(dev.as_ptr() + c + 1, dev.len() - c - 1));
  if (major.is_none() || minor.is_none()) return Err(str("Couldn't parse hex number"));

  MapsEntry e{static_cast<usize>(start.unwrap_unchecked()), static_cast<usize>(end.unwrap_unchecked()),
              {p[0], p[1], p[2], p[3]},
              off.unwrap_unchecked(), static_cast<usize>(major.unwrap_unchecked()),
              static_cast<usize>(minor.unwrap_unchecked()), Vec<u8>::from_slice(pathname)};
  return Ok(std::move(e));
}

Option<Vec<MapsEntry>> parse_maps_text(Slice<const u8> text) {
  // The file is read as text: bytes that are not UTF-8 make it unreadable.
  if (str::from_utf8(text).is_err()) return None;
  Vec<MapsEntry> out;
  usize pos = 0;
  while (pos < text.len()) {
    usize end = pos;
    while (end < text.len() && text.as_ptr()[end] != '\n') ++end;
    // Taken before the carriage return is trimmed, so the next line starts after the line feed.
    // For "ab\r\n" at 0, `next` is 4 and `end` drops to 2. A last line without a line feed ends
    // the loop.
    usize next = end < text.len() ? end + 1 : end;
    if (end > pos && text.as_ptr()[end - 1] == '\r') --end;
    Result<MapsEntry, str> e =
        parse_maps_line(str::from_utf8_unchecked(text.as_ptr() + pos, end - pos));
    // An empty line also ends here, since it has no address field.
    if (e.is_err()) return None;
    out.push(std::move(e).unwrap_unchecked());
    pos = next;
  }
  return out;
}

Option<Vec<MapsEntry>> parse_maps() {
  io::Result<String> text = fs::read_to_string(Path("/proc/self/maps"));
  if (text.is_err()) return None;
  return parse_maps_text(text.ok_ref().as_str().as_bytes());
}

}  // namespace ktl::symbolize
