#include "OsError.h"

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

}  // namespace korvane
