#pragma once
// Operating-system file services: the program's own directory and whole-file
// read, crash-safe write and delete.

#include <string>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::platform {

// The absolute directory that holds the running program's file, taken from
// /proc/self/exe (the start-up argument may be a bare name found on PATH).
// Resolved on the first call; later calls return the same answer, also after
// the working directory changed.
Result<std::string> ProgramDirectory();

// The whole content of a file. A missing or unreadable file is an error.
Result<Buffer> ReadWholeFile(const std::string& path);

// Replaces the whole file crash-safely: the bytes go to a temporary file in
// the same folder, which is flushed, fsynced and renamed over the target,
// then the folder is fsynced. A reader or a crash at any moment sees either
// the old content or the new one, never a mix or nothing. The file gets mode
// 0600. On failure the old file is left as it was, except when only the
// folder's fsync failed: the rename has happened then, and `replaced` (when
// given) is set, so a caller can tell that the file holds the new bytes.
Error WriteWholeFile(const std::string& path, ByteView bytes, bool* replaced = nullptr);

// Creates a file that must not exist yet, mode 0600, with the bytes; the
// file and its folder are fsynced. An existing file is left alone and gives
// an error.
Error WriteNewFile(const std::string& path, ByteView bytes);

// Creates a folder with every missing parent, each new one with mode 0700.
// An existing folder is no error.
Error MakeDirectories(const std::string& path);

// Takes every group and other permission bit off an existing folder (0777
// becomes 0700), so that nobody else can list, add or replace what it holds.
Error RestrictFolderToOwner(const std::string& path);

// Removes a file; a missing file is an error.
Error DeleteFile(const std::string& path);

}  // namespace varkel::platform
