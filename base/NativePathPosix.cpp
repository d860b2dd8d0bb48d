/*
 * Copies the argc argument strings byte for byte into owned strings.
 */
#include "NativePath.h"

namespace korvane {

std::vector<std::string> argumentBytes(int argc, char* argv[])
{
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace korvane
