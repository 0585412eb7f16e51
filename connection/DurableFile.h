// Whole-file writes that survive a crash or a full disk: the new bytes go to a
// fresh file beside the target, are synced, and replace the target by rename,
// so a reader sees the old contents or the new ones, whole, never a torn file.
#ifndef ORVIK_CONNECTION_DURABLEFILE_H
#define ORVIK_CONNECTION_DURABLEFILE_H

#include <string>
#include <sys/types.h>

namespace durable {

// Replaces target with bytes, with the given permission bits. The temporary
// name starts with a dot, which NetworkManager passes over. On failure target
// is untouched, nothing is left behind and errorMessage says why.
bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode,
                 std::string& errorMessage);

// Makes a finished rename durable; a failure costs durability, not data.
void syncDirectory(const std::string& directory);

bool writeAll(int fd, const std::string& bytes);
bool readAll(int fd, std::string& bytes);

std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);

// The text of the current errno.
std::string errorText();

} // namespace durable

#endif
