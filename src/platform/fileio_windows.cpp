/*
 * Wraps the Win32 file calls behind the platform's file functions. Paths come in as UTF-8 and are
 * widened for the W calls, and failures become an Error naming the step and path, with the system
 * code and, for missing or existing files, errNotExist or errExist in its chain. Whole-file writes
 * open a handle with full sharing, write it in pieces and close it, and creating or copying
 * removes a partly written target. LockedFile holds a handle with an exclusive one-byte lock far
 * past the data, so holders exclude each other while others still use the file. Its size, append
 * and truncate work through that handle, and isAt compares volume and file index with a path.
 */
#include <windows.h>

#include <string>
#include <utility>

#include "core/text.h"
#include "platform/fileio.h"
#include "platform/win32_error.h"

namespace {

// Every handle lets other processes read, write, rename and delete the file
// meanwhile, as POSIX files do.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The byte that a LockedFile locks: at 2^62, where no file of ours reaches,
// so the lock never keeps anyone from reading or writing the file's bytes.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Converts UTF-8 to UTF-16 and copies the char16_t units into a wstring, whose wchar_t is 16 bits
// on Windows.
std::wstring widePath(std::string_view path) {
  const std::u16string wide = utf8ToUtf16(path);
  return std::wstring(wide.begin(), wide.end());
}

// "<op> <path>: <system text>", with the code kept and the path's absence
// marked.
Error pathError(std::string_view op, std::string_view path, DWORD code) {
  // For example, op "open", path "C:\d\a.txt" and ERROR_PATH_NOT_FOUND give "open C:\d\a.txt: "
  // plus the system text, wrapping the system error and errNotExist, so callers can test
  // error.is(errNotExist).
  std::string prefix(op);
  prefix += ' ';
  prefix += path;
  const Error cause = systemError(code);
  std::string message = prefix + ": " + cause.message();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return Error::wrapping(std::move(message), {cause, errNotExist});
  }
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
    return Error::wrapping(std::move(message), {cause, errExist});
  }
  return Error::wrapping(std::move(message), {cause});
}

Expected<HANDLE> openFile(std::string_view path, DWORD access,
                          DWORD disposition) {
  HANDLE handle =
      ::CreateFileW(widePath(path).c_str(), access, kShareAll, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Unexpected(pathError("open", path, ::GetLastError()));
  }
  return handle;
}

Error writeAll(HANDLE handle, std::string_view path, std::string_view content) {
  while (!content.empty()) {
    // WriteFile takes a DWORD count, so at most 1 GiB goes per call; 3 GiB of content takes three
    // calls, and a short write only shortens content for the next pass.
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(content.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, content.data(), chunk, &written, nullptr)) {
      return pathError("write", path, ::GetLastError());
    }
    // A successful write of zero bytes would repeat forever, so it ends the loop as an error
    // without a system code.
    if (written == 0) {
      return Error::make("write " + std::string(path) + ": nothing written");
    }
    content.remove_prefix(written);
  }
  return Error();
}

// LockFileEx and UnlockFileEx must name the same one-byte region, so both take it from here;
// Offset stays zero and no event is set.
OVERLAPPED lockRegion() {
  OVERLAPPED region{};
  region.OffsetHigh = kLockOffsetHigh;
  return region;
}

// The identity of an open file: the volume's serial number and the file
// index on it.
Expected<FileIdentity> identityOf(HANDLE handle, std::string_view path) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) {
    return Unexpected(pathError("stat", path, ::GetLastError()));
  }
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
          information.nFileIndexLow};
}

Error closeFile(HANDLE handle, std::string_view path) {
  if (!::CloseHandle(handle)) return pathError("close", path, ::GetLastError());
  return Error();
}

Error writeThrough(std::string_view path, DWORD access, DWORD disposition,
                   std::string_view content) {
  Expected<HANDLE> handle = openFile(path, access, disposition);
  if (!handle) return handle.error();
  const Error written = writeAll(*handle, path, content);
  const Error closed = closeFile(*handle, path);
  return written ? written : closed;
}

}  // namespace

// Reads in 64 KiB pieces until the file ends or limit bytes are held. For example, limit 100000
// reads 65536 and then 34464 and stops, so a longer file comes back cut to limit with no error,
// and limit 0 reads nothing.
Expected<std::string> readFile(std::string_view path, size_t limit) {
  Expected<HANDLE> handle = openFile(path, GENERIC_READ, OPEN_EXISTING);
  if (!handle) return Unexpected(handle.error());
  std::string content;
  char buffer[65536];
  while (content.size() < limit) {
    const DWORD want =
        static_cast<DWORD>(std::min(sizeof buffer, limit - content.size()));
    DWORD got = 0;
    if (!::ReadFile(*handle, buffer, want, &got, nullptr)) {
      const Error error = pathError("read", path, ::GetLastError());
      ::CloseHandle(*handle);
      return Unexpected(error);
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  ::CloseHandle(*handle);
  return content;
}

Expected<int64_t> fileSize(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard,
                              &data)) {
    return Unexpected(pathError("stat", path, ::GetLastError()));
  }
  return static_cast<int64_t>(
      (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

Expected<std::chrono::system_clock::time_point> fileModifiedTime(
    std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard,
                              &data)) {
    return Unexpected(pathError("stat", path, ::GetLastError()));
  }
  // 100-nanosecond intervals since 1601-01-01, which is this many before
  // 1970-01-01.
  constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
  const int64_t ticks = static_cast<int64_t>(
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
  const std::chrono::duration<int64_t, std::ratio<1, 10000000>> since(
      ticks - kUnixEpochTicks);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

bool pathExists(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return ::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard,
                                &data) != 0;
}

Error createNewFile(std::string_view path, std::string_view content) {
  // CREATE_NEW fails with errExist when something is already at path, and that file stays; any
  // other failure deletes what is at path, so a failed write or close leaves no partial file.
  const Error error = writeThrough(path, GENERIC_WRITE, CREATE_NEW, content);
  if (error && !error.is(errExist)) ::DeleteFileW(widePath(path).c_str());
  return error;
}

Error writeFile(std::string_view path, std::string_view content) {
  return writeThrough(path, GENERIC_WRITE, CREATE_ALWAYS, content);
}

// Cuts an existing file to zero bytes by opening it with TRUNCATE_EXISTING and closing it; a
// missing file is an error and is not created.
Error truncateFile(std::string_view path) {
  Expected<HANDLE> handle = openFile(path, GENERIC_WRITE, TRUNCATE_EXISTING);
  if (!handle) {
    return pathError("truncate", path, errnoOf(handle.error()));
  }
  return closeFile(*handle, path);
}

Error renameReplacing(std::string_view from, std::string_view to) {
  if (!::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    std::string op = "rename ";
    op += from;
    return pathError(op, to, ::GetLastError());
  }
  return Error();
}

// Tries the path as a file first, then as a folder, which RemoveDirectoryW removes only when
// empty.
Error removePath(std::string_view path) {
  const std::wstring wide = widePath(path);
  if (::DeleteFileW(wide.c_str())) return Error();
  const DWORD deleteCode = ::GetLastError();
  if (::RemoveDirectoryW(wide.c_str())) return Error();
  const DWORD code = ::GetLastError();
  // A folder reports its own reason; anything else the delete's.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  const bool folder = attributes != INVALID_FILE_ATTRIBUTES &&
                      (attributes & FILE_ATTRIBUTE_DIRECTORY);
  // A folder's own code, such as not empty, tells more than the file delete's; a missing path
  // fails the attribute read and so reports the delete's not-found code.
  return pathError("remove", path, folder ? code : deleteCode);
}

Error makeDirectories(std::string_view path) {
  Error last;
  // Tries each prefix that ends before a separator, then the whole path: "C:\a\b" tries "C:",
  // "C:\a" and "C:\a\b". Failures are only remembered, since a prefix such as a drive may refuse
  // creation yet already be there.
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '\\' && path[end] != '/') continue;
    const std::string_view prefix = path.substr(0, end);
    if (!::CreateDirectoryW(widePath(prefix).c_str(), nullptr)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_ALREADY_EXISTS) last = pathError("mkdir", prefix, code);
    }
  }
  // The path itself decides: a folder there is success whatever the prefixes reported, and a file
  // there gives ERROR_DIRECTORY; with neither, the last prefix failure or else the attribute
  // call's code explains it, as for an empty path.
  const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Error();
    return pathError("mkdir", path, ERROR_DIRECTORY);
  }
  return last ? last : pathError("mkdir", path, ::GetLastError());
}

Expected<FileIdentity> fileIdentity(std::string_view path) {
  // No access asked: only the file's information is read. The flag lets a
  // folder be opened too.
  HANDLE handle =
      ::CreateFileW(widePath(path).c_str(), 0, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Unexpected(pathError("open", path, ::GetLastError()));
  }
  Expected<FileIdentity> identity = identityOf(handle, path);
  ::CloseHandle(handle);
  return identity;
}

namespace {

// Copies everything from in to out; counts what was written.
Error copyAll(HANDLE in, std::string_view source, HANDLE out,
              std::string_view target, int64_t& copied) {
  // Reads 64 KiB at a time until a read returns nothing; copied grows only after a piece is fully
  // written, so on error it still counts what reached out.
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
      return pathError("read", source, ::GetLastError());
    }
    if (got == 0) return Error();
    if (Error error = writeAll(out, target, std::string_view(buffer, got))) {
      return error;
    }
    copied += got;
  }
}

}  // namespace

Expected<CopyCount> copyIntoNewFile(std::string_view source,
                                    std::string_view target) {
  Expected<HANDLE> in = openFile(source, GENERIC_READ, OPEN_EXISTING);
  if (!in) return Unexpected(in.error());
  // The size taken here, before copying, goes into the result beside the count of bytes actually
  // copied; the two differ if the source changes meanwhile.
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(*in, &size)) {
    const Error error = pathError("stat", source, ::GetLastError());
    ::CloseHandle(*in);
    return Unexpected(error);
  }
  // CREATE_NEW refuses an existing target, and this return comes before any deletion, so that file
  // stays.
  Expected<HANDLE> out = openFile(target, GENERIC_WRITE, CREATE_NEW);
  if (!out) {
    ::CloseHandle(*in);
    return Unexpected(out.error());
  }
  CopyCount count{0, static_cast<int64_t>(size.QuadPart)};
  Error error = copyAll(*in, source, *out, target, count.copied);
  // Flushes only after a full copy, so the data is on disk before success is reported.
  if (!error && !::FlushFileBuffers(*out)) {
    error = pathError("flush", target, ::GetLastError());
  }
  const Error closed = closeFile(*out, target);
  if (!error) error = closed;
  ::CloseHandle(*in);
  // The first error wins, and the target is deleted only after both handles are closed.
  if (error) {
    ::DeleteFileW(widePath(target).c_str());
    return Unexpected(error);
  }
  return count;
}

Expected<std::vector<std::string>> listFolder(std::string_view path) {
  std::string pattern(path);
  pattern += "\\*";
  WIN32_FIND_DATAW entry{};
  HANDLE search = ::FindFirstFileW(widePath(pattern).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return Unexpected(pathError("open", path, ::GetLastError()));
  }
  std::vector<std::string> names;
  DWORD code = 0;
  for (;;) {
    const std::string name =
        utf16ToUtf8(reinterpret_cast<const char16_t*>(entry.cFileName));
    if (name != "." && name != "..") names.push_back(name);
    if (!::FindNextFileW(search, &entry)) {
      code = ::GetLastError();
      break;
    }
  }
  ::FindClose(search);
  // Only ERROR_NO_MORE_FILES ends the search normally; any other code fails the whole listing,
  // even after names were gathered.
  if (code != ERROR_NO_MORE_FILES) {
    return Unexpected(pathError("read", path, code));
  }
  return names;
}

// Opens or creates the file, then waits in LockFileEx until the byte is free, since no
// fail-immediately flag is passed. The LockedFile is built first, so if locking fails its
// destructor still closes the handle.
Expected<LockedFile> LockedFile::openAndLock(std::string_view path) {
  Expected<HANDLE> handle =
      openFile(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS);
  if (!handle) return Unexpected(handle.error());
  LockedFile file(reinterpret_cast<intptr_t>(*handle), std::string(path));
  OVERLAPPED region = lockRegion();
  if (!::LockFileEx(*handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region)) {
    return Unexpected(pathError("lock", path, ::GetLastError()));
  }
  return file;
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)) {}

LockedFile::~LockedFile() { close(); }

// -1 marks a closed or moved-from object, so a second call and the destructor do nothing; the
// unlock's result is ignored and only the close's failure is reported.
Error LockedFile::close() {
  if (handle_ == -1) return Error();
  HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
  OVERLAPPED region = lockRegion();
  ::UnlockFileEx(handle, 0, 1, 0, &region);
  return closeFile(handle, path_);
}

Expected<int64_t> LockedFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) {
    return Unexpected(pathError("stat", path_, ::GetLastError()));
  }
  return static_cast<int64_t>(size.QuadPart);
}

Error LockedFile::append(std::string_view content) {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  // Found and written under the lock: Wine does not put the writes of an
  // append-only handle at the end, and a cut between finding the end and
  // writing would leave a gap of zero bytes before the content.
  LARGE_INTEGER end{};
  // Moves the file pointer to the end and keeps that offset for cutting back a failed write.
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_END)) {
    return pathError("seek", path_, ::GetLastError());
  }
  const Error written = writeAll(handle, path_, content);
  if (written) {
    // A torn piece would glue the next append to it.
    if (::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN)) {
      ::SetEndOfFile(handle);
    }
  }
  return written;
}

Error LockedFile::truncate() {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  // Leaving the pointer at zero does no harm, since append seeks to the end again.
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(handle)) {
    return pathError("truncate", path_, ::GetLastError());
  }
  return Error();
}

// Wine reports volume 0 for a handle whose file was renamed since it was
// opened, so such a file is never found at any path; the callers only ask
// about the name they opened.
bool LockedFile::isAt(std::string_view path) const {
  // Compares what the path opens now with the held handle; any failure, such as a missing path,
  // answers false.
  const Expected<FileIdentity> there = fileIdentity(path);
  const Expected<FileIdentity> mine =
      identityOf(reinterpret_cast<HANDLE>(handle_), path_);
  return there && mine && *there == *mine;
}
