#include "OsError.h"

#include <sys/stat.h>

#include <system_error>

namespace korvane {

std::string osErrorMessage(int err)
{
    // The category's message is strerror_r's: safe on any thread.
    return std::error_code(err, std::generic_category()).message();
}

std::string osErrorText(int err)
{
    return osErrorMessage(err) + " (error " + std::to_string(err) + ")";
}

std::string specialFileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return {};
}

}  // namespace korvane
