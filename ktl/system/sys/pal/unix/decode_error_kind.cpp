#include "ktl/system/sys/pal/unix/decode_error_kind.hpp"

#include <errno.h>

namespace ktl::sys::pal::unix {

io::ErrorKind decode_error_kind(i32 errno_value) {
  using io::ErrorKind;
  switch (errno_value) {
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EBUSY: return ErrorKind::ResourceBusy;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case EDEADLK: return ErrorKind::Deadlock;
    case EDQUOT: return ErrorKind::QuotaExceeded;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EFBIG: return ErrorKind::FileTooLarge;
    case EHOSTUNREACH: return ErrorKind::HostUnreachable;
    case EINTR: return ErrorKind::Interrupted;
    case EINVAL: return ErrorKind::InvalidInput;
    case EISDIR: return ErrorKind::IsADirectory;
    case ELOOP: return ErrorKind::FilesystemLoop;
    case ENOENT: return ErrorKind::NotFound;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case ENOSPC: return ErrorKind::StorageFull;
    case ENOSYS: return ErrorKind::Unsupported;
    case EMLINK: return ErrorKind::TooManyLinks;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case ENETDOWN: return ErrorKind::NetworkDown;
    case ENETUNREACH: return ErrorKind::NetworkUnreachable;
    case ENOTCONN: return ErrorKind::NotConnected;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case ESPIPE: return ErrorKind::NotSeekable;
    case ESTALE: return ErrorKind::StaleNetworkFileHandle;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case EXDEV: return ErrorKind::CrossesDevices;
    case EINPROGRESS: return ErrorKind::InProgress;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EAGAIN: return ErrorKind::WouldBlock;  // = EWOULDBLOCK
    case EOPNOTSUPP: return ErrorKind::Unsupported;  // = ENOTSUP
    default: return ErrorKind::Uncategorized;
  }
}

}  // namespace ktl::sys::pal::unix
