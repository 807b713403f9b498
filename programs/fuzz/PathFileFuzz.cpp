// Feeds arbitrary bytes to the path-file readers. The first byte chooses the
// file type (DXF or CSV), the command (Path or PointSequence) and whether a
// drawing is ordered; the rest is written as the path file into a temporary
// program folder and read by a fresh command, which orders and joins a
// drawing's elements. Every failure must be one of the documented
// exceptions; anything else (another exception, a crash, a sanitizer
// report, a hang) is a fault. Inputs are bounded to 16 KiB.

#include "programs/paths/CommandPath.h"
#include "programs/commands/CommandPointSequence.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "testsupport/FuzzFolder.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

std::filesystem::path const& ProgramFolder() {
    static std::filesystem::path const folder = [] {
        std::filesystem::path const root =
            Tarvik::Test::FuzzFolder();
        std::filesystem::create_directories(root / "Data" / "Programs");
        Tarvik::StateSingleton::m_Instance.rootPath = root;
        return root / "Data" / "Programs";
    }();
    return folder;
}

template <typename Points>
void CheckFinite(Points const& points) {
    for (auto const& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size < 1 || size > 16 * 1024) {
        return 0;
    }
    uint8_t const mode = data[0];
    bool const csv = (mode & 1) != 0;
    bool const sequence = (mode & 2) != 0;
    bool const ordered = (mode & 4) == 0;
    std::string const name = csv ? "fuzz.csv" : "fuzz.dxf";
    {
        std::ofstream out(ProgramFolder() / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    tinyxml2::XMLDocument document;
    std::string const xml =
        sequence ? "<PointSequence File=\"" + name +
                       "\" OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\" "
                       "OnlyArea=\"1\" EndX=\"1000\" EndY=\"1000\" EndZ=\"1000\"/>"
                 : "<Path File=\"" + name + "\" AutomElementOrder=\"" + (ordered ? "true" : "false") + "\"/>";
    document.Parse(xml.c_str());
    try {
        if (sequence) {
            Tarvik::Programs::CommandPointSequence command(ProgramFolder().string(), 1000.0);
            command.ReadXMLSpecific(document.RootElement(), true);
            CheckFinite(command.m_Points);
        } else {
            float const joints[9]{300, 300, 300, 300, 300, 300, 0, 0, 0};
            Tarvik::Programs::CommandPath command(ProgramFolder().string(), 1000.0, joints, 90.0);
            command.ReadXMLSpecific(document.RootElement(), true);
            if (command.m_Points.size() > Tarvik::Programs::MaxPathPoints) {
                std::abort();
            }
        }
    } catch (std::invalid_argument const&) {
    } catch (std::out_of_range const&) {
    } catch (std::length_error const&) {
    } catch (std::runtime_error const&) {
    }
    return 0;
}
