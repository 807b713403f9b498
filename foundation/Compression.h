#pragma once
// Zip archives through the system's `zip` and `unzip` programs, run as child
// processes (never through a shell). A failure is logged and then thrown as a
// std::runtime_error whose text names the folder or archive and the reason.

#include <filesystem>

namespace Compression {

// How long `unzip` may run before it is ended.
constexpr double kUnzipTimeLimit = 60.0; // s

// Packs `directory` recursively into the file `archive`, with `zip` running in
// `workingDirectory`. A directory inside the working directory is stored under
// its path relative to it. Exit code 3 of `zip` is only a warning.
void Zip(std::filesystem::path const& workingDirectory, std::filesystem::path const& directory,
         std::filesystem::path const& archive);

// Unpacks `archive` into `destination`, with `unzip` running in
// `workingDirectory` for at most `timeLimit` seconds. Exit codes 1 and 2 of
// `unzip` are only warnings.
void Unzip(std::filesystem::path const& workingDirectory, std::filesystem::path const& archive,
           std::filesystem::path const& destination, double timeLimit = kUnzipTimeLimit);

} // namespace Compression
