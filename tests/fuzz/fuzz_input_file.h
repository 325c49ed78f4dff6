#pragma once

// Writes a fuzz input to a per-process file, since the readers under test take paths.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzzsupport
{
inline std::filesystem::path writeInput (const uint8_t* data, size_t size, const std::string& extension)
{
    const auto path = std::filesystem::temp_directory_path()
                      / ("braktarn-fuzz-" + std::to_string (::getpid()) + extension);
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (data), static_cast<std::streamsize> (size));
    return path;
}
} // namespace fuzzsupport
