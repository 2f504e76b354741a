/*
 * Maps each I/O error category to two fixed texts, an identifier and a readable description. Both
 * lookups index one constant table by the category's numeric value, and the formatters build on
 * them: Display writes the description and Debug the identifier. The table must therefore keep
 * exactly the order of the enum.
 */
#include "ktl/system/io/error_kind.hpp"

namespace ktl::io {

namespace {
// One table row. A surplus row fails to compile because the array size is fixed, but two swapped
// rows would compile and give wrong texts, so a change to the enum's order must be repeated in the
// table.
struct KindText {
  str name;
  str description;
};
// Indexed by the kind's value.
constexpr KindText KIND_TEXTS[ERROR_KIND_COUNT] = {
    {"NotFound", "entity not found"},
    {"PermissionDenied", "permission denied"},
    {"ConnectionRefused", "connection refused"},
    {"ConnectionReset", "connection reset"},
    {"HostUnreachable", "host unreachable"},
    {"NetworkUnreachable", "network unreachable"},
    {"ConnectionAborted", "connection aborted"},
    {"NotConnected", "not connected"},
    {"AddrInUse", "address in use"},
    {"AddrNotAvailable", "address not available"},
    {"NetworkDown", "network down"},
    {"BrokenPipe", "broken pipe"},
    {"AlreadyExists", "entity already exists"},
    {"WouldBlock", "operation would block"},
    {"NotADirectory", "not a directory"},
    {"IsADirectory", "is a directory"},
    {"DirectoryNotEmpty", "directory not empty"},
    {"ReadOnlyFilesystem", "read-only filesystem or storage medium"},
    {"FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
    {"StaleNetworkFileHandle", "stale network file handle"},
    {"InvalidInput", "invalid input parameter"},
    {"InvalidData", "invalid data"},
    {"TimedOut", "timed out"},
    {"WriteZero", "write zero"},
    {"StorageFull", "no storage space"},
    {"NotSeekable", "seek on unseekable file"},
    {"QuotaExceeded", "quota exceeded"},
    {"FileTooLarge", "file too large"},
    {"ResourceBusy", "resource busy"},
    {"ExecutableFileBusy", "executable file busy"},
    {"Deadlock", "deadlock"},
    {"CrossesDevices", "cross-device link or rename"},
    {"TooManyLinks", "too many links"},
    {"InvalidFilename", "invalid filename"},
    {"ArgumentListTooLong", "argument list too long"},
    {"Interrupted", "operation interrupted"},
    {"Unsupported", "unsupported"},
    {"UnexpectedEof", "unexpected end of file"},
    {"OutOfMemory", "out of memory"},
    {"InProgress", "in progress"},
    {"Other", "other error"},
    {"Uncategorized", "uncategorized error"},
};
}  // namespace

// The value is used as an index without a range check, so it must be a declared enumerator.
// TimedOut has the value 22, which selects the row with "timed out".
str as_str(ErrorKind kind) { return KIND_TEXTS[static_cast<u8>(kind)].description; }
// Same lookup and same precondition as as_str, but it reads the identifier column.
str name(ErrorKind kind) { return KIND_TEXTS[static_cast<u8>(kind)].name; }

}  // namespace ktl::io

namespace ktl::fmt {
Result Display<io::ErrorKind>::fmt(io::ErrorKind kind, Formatter& f) {
  return f.write_str(io::as_str(kind));
}
Result Debug<io::ErrorKind>::fmt(io::ErrorKind kind, Formatter& f) {
  return f.write_str(io::name(kind));
}
}  // namespace ktl::fmt
