// Bytes as StartUp.xml and the command line of the program. The input is
// split at its first zero byte: before it the start-up file, after it the
// arguments, one per line. The options are read the way start-up reads
// them (file first, then the command line; a "write" argument writes
// StartUp.xml into the working directory, which is the target's temporary
// folder). Then the file-backed options are written and read back into
// fresh options: they must come back unchanged (texts up to XML's line-end
// normalisation).

#include "app/StartupConfig.h"
#include "testsupport/FuzzFolder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Tarvik::Configuration::StartupConfig;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// A text as an XML reader returns it: every line end ("\r\n" or a lone
// "\r") becomes "\n". The file stores texts as they are; the reading
// normalises its line ends, as XML prescribes.
std::string LineEndsNormalised(std::string const& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            result += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            result += text[i];
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const inFolder = [] {
        std::filesystem::current_path(Tarvik::Test::FuzzFolder());
        return true;
    }();
    (void)inFolder;
    std::uint8_t const* const split = std::find(data, data + size, std::uint8_t{0});
    {
        std::ofstream out("input.xml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), split - data);
    }
    std::vector<std::string> arguments{"Tarvik"};
    if (split != data + size) {
        std::string line;
        for (std::uint8_t const* at = split + 1; at < data + size && arguments.size() < 64; ++at) {
            if (*at == '\n') {
                arguments.push_back(line);
                line.clear();
            } else {
                line.push_back(static_cast<char>(*at));
            }
        }
        if (!line.empty()) {
            arguments.push_back(line);
        }
    }
    std::vector<char const*> argv;
    for (std::string const& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);

    StartupConfig config;
    config.ReadFromFile("input.xml");
    config.ReadFromCommandlineArgs(static_cast<int>(arguments.size()), argv.data());

    if (!config.WriteToFile("written.xml")) {
        return 0;
    }
    StartupConfig again;
    Check(again.ReadFromFile("written.xml"));
    Check(again.projectFile == LineEndsNormalised(config.projectFile));
    Check(again.velocitySetting == config.velocitySetting);
    Check(again.simulation == config.simulation);
    Check(again.stopWhenUnused == config.stopWhenUnused);
    Check(again.debug == config.debug);
    Check(again.ignoreReferencing == config.ignoreReferencing);
    Check(again.ignoreOvixTimeout == config.ignoreOvixTimeout);
    Check(again.appServiceAllInterfaces == config.appServiceAllInterfaces);
    Check(again.cloudBroker == LineEndsNormalised(config.cloudBroker));
    return 0;
}
