/*
 * Turns paths into an argument list, runs the tool and sorts its exit code into success, warning
 * or failure. Both public functions throw inside their own try block, so a bad exit code and an
 * exception from starting the program reach the same handler, which adds the paths, logs the text
 * and throws it again. Each tool has its own table of texts because the same number can mean
 * different things: 9 is an abort by the user for `zip`, but a file that was not found for
 * `unzip`.
 */
#include "foundation/Compression.h"

#include "foundation/Log.h"
#include "foundation/Subprocess.h"

#include <stdexcept>
#include <string>

namespace Compression {

namespace {

// The failure text of a `zip` exit code that is neither success nor a warning.
std::string ZipExitCodeText(int code) {
    switch (code) {
    case 2:
        return "unexpected end of zip file";
    case 4:
        return "unable to allocate memory";
    case 5:
        return "severe error in zipfile format";
    case 6:
        return "entry too large to be processed";
    case 7:
        return "invalid comment format";
    case 8:
        return "out of memory";
    case 9:
        return "aborted by user";
    case 10:
        return "encountered an error while using a temp file";
    case 11:
        return "file read or seek error";
    case 12:
        return "zip has nothing to do";
    case 13:
        return "missing or empty zip file";
    case 14:
        return "error writing to a file";
    case 15:
        return "unable to create a file to write to";
    case 16:
        return "bad command line parameters";
    default:
        return "unknown error " + std::to_string(code);
    }
}

// Unzip handles 0, 1 and 2 itself, so they do not reach this switch. A code without a case keeps
// its number in the text, for example "unknown error 42".
std::string UnzipExitCodeText(int code) {
    switch (code) {
    case 3:
        return "severe error in zipfile format";
    case 4:
    case 5:
    case 6:
    case 7:
        return "unable to allocate memory";
    case 9:
        return "file not found";
    case 10:
        return "invalid options";
    case 11:
        return "no matching files were found";
    case 50:
        return "out of disk space";
    case 51:
        return "the end of the ZIP archive was encountered prematurely";
    case 80:
        return "aborted by user";
    case 81:
        return "unsupported compression or decryption method";
    case 82:
        return "no files found due to bad decryption password";
    default:
        return "unknown error " + std::to_string(code);
    }
}

// A path the tool could mistake for an option gets the current-directory prefix.
std::string ToolPathArgument(std::string const& text) {
    // An archive named "-r.zip" becomes "./-r.zip", which is the same file but no longer starts
    // like an option.
    if (!text.empty() && text.front() == '-') {
        return "./" + text;
    }
    return text;
}

// The folder as `zip` should see it from the working directory: relative when
// it lies inside, "." for the working directory itself, else unchanged.
std::string ZipDirectoryArgument(std::string const& directory, std::string const& workingDirectory) {
    // A plain comparison of text: nothing is normalized or looked up on disk, so both paths must
    // be spelled alike to match. The size test also ensures that the character at index
    // workingDirectory.size(), read further down, exists.
    if (workingDirectory.empty() || directory.size() <= workingDirectory.size() ||
        directory.compare(0, workingDirectory.size(), workingDirectory) != 0) {
        return directory;
    }
    std::string rest;
    // With a trailing slash the separator is already part of the prefix; otherwise it has to be
    // skipped with the + 1. Both "/apps/" and "/apps" turn "/apps/demo" into "demo".
    if (workingDirectory.back() == '/') {
        rest = directory.substr(workingDirectory.size());
    } else if (directory[workingDirectory.size()] == '/') {
        rest = directory.substr(workingDirectory.size() + 1);
    } else {
        // Only the name begins alike ("/apps2" next to "/apps"): not inside.
        return directory;
    }
    // "/apps/" seen from "/apps" leaves nothing after the separator, and an empty argument would
    // name no folder.
    return rest.empty() ? "." : rest;
}

subprocess::RunOptions ToolOptions(std::filesystem::path const& workingDirectory, double timeout) {
    subprocess::RunOptions options;
    // The tool resolves relative arguments against this folder, not against the caller's current
    // directory. The shortened directory from ZipDirectoryArgument depends on it.
    options.cwd = workingDirectory.string();
    options.cin = subprocess::PipeOption::inherit;
    // The tool's messages go to the controller's own output.
    options.cout = subprocess::PipeOption::inherit;
    options.cerr = subprocess::PipeOption::cout;
    options.timeout = timeout;
    // The callers tell warnings from failures by the exit code, so a non-zero code has to come
    // back as a value.
    options.check = false;
    return options;
}

} // namespace

void Zip(std::filesystem::path const& workingDirectory, std::filesystem::path const& directory,
         std::filesystem::path const& archive) {
    try {
        std::string const directoryArgument = ZipDirectoryArgument(directory.string(), workingDirectory.string());
        subprocess::CommandLine const command{"zip", "-r", ToolPathArgument(archive.string()),
                                              ToolPathArgument(directoryArgument)};
        int const code = subprocess::run(command, ToolOptions(workingDirectory, -1)).returncode;
        if (code == 3) {
            Tarvik::Log::addWarn("zip: generic error in zip file format, compressing may have completed successfully");
        } else if (code != 0) {
            // Caught by the handler below, which puts the directory in front of this text.
            throw std::runtime_error(ZipExitCodeText(code));
        }
    } catch (std::exception const& e) {
        std::string const message = "Failed to zip directory '" + directory.string() + "': " + e.what();
        Tarvik::Log::addError(message);
        Tarvik::Log::addError("zip did not output anything");
        // Callers see a std::runtime_error whatever standard exception was caught; only its text
        // survives.
        throw std::runtime_error(message);
    }
}

void Unzip(std::filesystem::path const& workingDirectory, std::filesystem::path const& archive,
           std::filesystem::path const& destination, double timeLimit) {
    // Declared outside the try block so that the handler can still print the arguments. It is
    // empty there if building them was what failed.
    subprocess::CommandLine command;
    try {
        command = {"unzip", ToolPathArgument(archive.string()), "-d", ToolPathArgument(destination.string())};
        int const code = subprocess::run(command, ToolOptions(workingDirectory, timeLimit)).returncode;
        if (code == 1) {
            Tarvik::Log::addWarn("unzip: one or more warnings occured");
        } else if (code == 2) {
            Tarvik::Log::addWarn(
                "unzip: generic error in zip file format, decompressing may have completed successfully");
        } else if (code != 0) {
            throw std::runtime_error(UnzipExitCodeText(code));
        }
    } catch (std::exception const& e) {
        std::string const message =
            "Failed to unzip file '" + archive.string() + "' to '" + destination.string() + "': " + e.what();
        Tarvik::Log::addError(message);
        std::string commandText;
        // Each argument brings its own leading space, which is why the format below has none
        // between the colon and the command: "unzip called in '/tmp': unzip a.zip -d out".
        for (std::string const& argument : command) {
            commandText += " " + argument;
        }
        Tarvik::Log::instance()->addInternal(Tarvik::Logging::LogLevel::ERROR, "unzip called in '%s':%s",
                                             workingDirectory.string(), commandText);
        Tarvik::Log::addError("unzip did not output anything");
        throw std::runtime_error(message);
    }
}

} // namespace Compression
