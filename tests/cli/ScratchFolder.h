#pragma once
// A folder of the test's own under the system's temporary folder, gone with the test; on
// Linux and on Windows alike (std::filesystem only).

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace korvane {

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::random_device seed;
        std::error_code failed;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path(failed) / ("korvane-cli-" + std::to_string(seed()));
            if (!failed && std::filesystem::create_directory(candidate, failed))
                path_ = candidate;
        }
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    // Writes `content` byte for byte to `name` (UTF-8) in the folder; returns its path as UTF-8.
    std::string write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path_ / std::u8string(name.begin(), name.end()), std::ios::binary) << content;
        return path(name);
    }
    std::string path(const std::string& name) const
    {
        const std::u8string text = (path_ / std::u8string(name.begin(), name.end())).u8string();
        return std::string(text.begin(), text.end());
    }

private:
    std::filesystem::path path_;
};

}  // namespace korvane
