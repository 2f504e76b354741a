// ErrorKind: the portable category of an I/O error.
//
//   ktl::io::ErrorKind k = err.kind();
//   if (k == ktl::io::ErrorKind::NotFound) ...
//   ktl::format("{}", k);     // "entity not found"
//   ktl::format("{:?}", k);   // "NotFound"
#pragma once
#include "ktl/foundation/fmt/core.hpp"
#include "ktl/foundation/prim.hpp"
#include "ktl/foundation/str/str.hpp"

namespace ktl::io {

// One byte; the values are ordered as declared.
enum class ErrorKind : u8 {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  Other,
  Uncategorized,
};

// Number of ErrorKind values.
inline constexpr usize ERROR_KIND_COUNT = 42;
static_assert(static_cast<usize>(ErrorKind::Uncategorized) + 1 == ERROR_KIND_COUNT);
static_assert(sizeof(ErrorKind) == 1);

// The description of `kind` (its Display text), e.g. "entity not found".
KTL_API str as_str(ErrorKind kind);
// The name of `kind` (its Debug text), e.g. "NotFound".
KTL_API str name(ErrorKind kind);

}  // namespace ktl::io

namespace ktl::fmt {
// Both write with the plain write_str: width and fill do not apply.
template <>
struct KTL_API Display<io::ErrorKind> {
  static Result fmt(io::ErrorKind kind, Formatter& f);
};
template <>
struct KTL_API Debug<io::ErrorKind> {
  static Result fmt(io::ErrorKind kind, Formatter& f);
};
}  // namespace ktl::fmt
