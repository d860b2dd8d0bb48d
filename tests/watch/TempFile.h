#pragma once
// A folder of its own for each test's files, gone when the test ends. Paths go in and out
// as the program keeps them: bytes, which are UTF-8 on Windows.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace korvane {

// A path's bytes as the file system's path, and back.
inline std::filesystem::path fsPath(const std::string& bytes)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
#else
    return std::filesystem::path(bytes);
#endif
}

inline std::string pathBytes(const std::filesystem::path& path)
{
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

class TempFolder {
public:
    TempFolder()
    {
#ifdef _WIN32
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / ("korvane-watch-" + std::to_string(seed()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec))
                path_ = candidate;
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-watch-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
#endif
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    // Writes `content` byte for byte to `name` in the folder; returns its path.
    std::string write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path_ / fsPath(name), std::ios::binary) << content;
        return path(name);
    }
    std::string path(const std::string& name) const { return pathBytes(path_ / fsPath(name)); }

private:
    std::filesystem::path path_;
};

}  // namespace korvane
