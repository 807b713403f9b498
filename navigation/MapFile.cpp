// The map file: a "LineSegmentMap" XML document below the maps folder with
// the marker poses and, per wall segment, its end points and fit sums.

#include "navigation/Map.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/XmlUtils.h"
#include "foundation/Log.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <tinyxml2.h>

namespace Tarvik::Navigation::SLAM {

using DataTypes::Pose;

namespace {

// The file holds marker headings in degrees and the program holds them in radians. SaveMap
// multiplies by this factor, and LoadMap uses it again only to print the headings.
constexpr double DegreesPerRadian = 57.29577951308232;
constexpr double RadiansPerDegree = 0.017453292519943295;

// Built anew at each call from the current root path, so a root path set later applies to the next
// save or load.
std::filesystem::path MapsFolder() { return StateSingleton::m_Instance.rootPath / "Data" / "Maps"; }

// The format must consume exactly one double. The longest text asked for here, a large float under
// "%f", has about 50 characters and fits the buffer.
std::string Format(char const* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Writes the "x y" text that ReadPoint takes apart again. Six decimals are kept, so 1.23456789 is
// stored as 1.234568; z is not stored.
std::string FormatPoint(DataTypes::Vector3 const& p) {
    char text[128];
    std::snprintf(text, sizeof(text), "%f %f", static_cast<double>(p.x), static_cast<double>(p.y));
    return text;
}

// The file name of a saved map: the extension is always ".xml".
std::string WithMapExtension(std::string const& name) {
    std::filesystem::path path(name);
    // Another extension is replaced, not added to: "hall" and "hall.map" both become "hall.xml",
    // and so name the same saved map. The comparison is case-sensitive.
    if (path.extension() != ".xml") {
        path.replace_extension(".xml");
    }
    return path.string();
}

// A number attribute; a text that is no number reads as 0.
float ReadNumber(tinyxml2::XMLElement const& element, char const* name) {
    float value = 0.0f;
    // The query also fails when the attribute is missing, so a caller that must tell "missing"
    // from 0 has to test Attribute() first, as LoadMap does.
    if (element.QueryFloatAttribute(name, &value) != tinyxml2::XML_SUCCESS) {
        return 0.0f;
    }
    return value;
}

// A "x y" point attribute; numbers that are missing read as 0.
void ReadPoint(char const* text, float& x, float& y) {
    // sscanf leaves the targets it does not reach untouched, and LoadMap passes uninitialised
    // variables, so both are zeroed first. "3.5" gives (3.5, 0) and "abc" gives (0, 0).
    x = 0.0f;
    y = 0.0f;
    if (std::sscanf(text, "%f %f", &x, &y) < 2) {
        // What was scanned stays; the rest is 0.
    }
}

} // namespace

// Nothing is returned: a refused name, a damaged map that could not be kept and a failed write
// show only in the log.
void Map::SaveMap(std::string const& name, std::vector<Pose> const& markerList, bool writeStoredSums) const {
    std::filesystem::path const folder = MapsFolder();
    // This plain join serves the error message below; it is replaced by the resolved path only
    // when both checks pass.
    std::filesystem::path path = folder / name;
    try {
        // The name is checked as given and again with its extension, which
        // could name a link leading out.
        Filesystem::ResolveBelow(folder, name);
        path = Filesystem::ResolveBelow(folder, WithMapExtension(name));
    } catch (std::exception const&) {
        Log::instance()->addInternal(Log::LogLevel::ERROR, "Map: Could not save LineSegmentMap to file '%s'",
                                     path.string());
        return;
    }

    // The document owns every element made by NewElement, so none is deleted here, and it has to
    // live until the write below is done.
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("LineSegmentMap");
    document.InsertFirstChild(root);
    tinyxml2::XMLElement* markerElements = document.NewElement("MarkerLocations");
    for (Pose const& marker : markerList) {
        tinyxml2::XMLElement* element = document.NewElement("Marker");
        element->SetAttribute("X", Format("%f", marker.x).c_str());
        element->SetAttribute("Y", Format("%f", marker.y).c_str());
        // Heading is written in degrees: 0.5 rad becomes "28.647890". SetAttribute copies the
        // text, so the temporary string may end with the statement.
        element->SetAttribute("Heading", Format("%f", marker.heading * DegreesPerRadian).c_str());
        markerElements->InsertEndChild(element);
    }
    root->InsertFirstChild(markerElements);
    for (LineSegment const& s : features) {
        tinyxml2::XMLElement* element = document.NewElement("LineSegment");
        element->SetAttribute("Startpoint", FormatPoint(s.startPoint).c_str());
        element->SetAttribute("Endpoint", FormatPoint(s.endPoint).c_str());
        // Seventeen significant digits write a double without loss. N passes through double
        // because Format takes one; a count of 120 still prints as "120".
        if (writeStoredSums) {
            element->SetAttribute("sx", Format("%.17g", s.sx).c_str());
            element->SetAttribute("sy", Format("%.17g", s.sy).c_str());
            element->SetAttribute("sxx", Format("%.17g", s.sxx).c_str());
            element->SetAttribute("syy", Format("%.17g", s.syy).c_str());
            element->SetAttribute("sxy", Format("%.17g", s.sxy).c_str());
            element->SetAttribute("N", Format("%.17g", static_cast<double>(s.N)).c_str());
        } else {
            // Here the segment is stored as if it had been fitted to its two end points alone.
            // From (1,2) to (3,4) that gives sx 4, sy 6, sxx 10, syy 20, sxy 14 and N 2.
            float const x1 = s.startPoint.x;
            float const y1 = s.startPoint.y;
            float const x2 = s.endPoint.x;
            float const y2 = s.endPoint.y;
            element->SetAttribute("sx", Format("%.8g", x1 + x2).c_str());
            element->SetAttribute("sy", Format("%.8g", y1 + y2).c_str());
            element->SetAttribute("sxx", Format("%.17g", static_cast<double>(x1) * x1 + static_cast<double>(x2) * x2).c_str());
            element->SetAttribute("syy", Format("%.17g", static_cast<double>(y1) * y1 + static_cast<double>(y2) * y2).c_str());
            element->SetAttribute("sxy", Format("%.8g", x1 * y1 + x2 * y2).c_str());
            element->SetAttribute("N", "2");
        }
        root->InsertEndChild(element);
    }

    // A damaged map of that name (one that could not be read) is kept beside the new one.
    std::filesystem::path kept;
    std::string keepError;
    // This has to come before the write, which would replace the damaged file. On failure the
    // method returns with nothing written.
    if (!XmlUtils::KeepDamagedBeforeWrite(path, "LineSegmentMap", kept, keepError)) {
        Log::instance()->addInternal(Log::LogLevel::ERROR,
                                     "Map: Could not keep the damaged map '%s' (%s), it is not replaced", path.string(),
                                     keepError);
        return;
    }
    if (!kept.empty()) {
        Log::instance()->addInternal(Log::LogLevel::WARN, "Map: The damaged map '%s' is kept as '%s'", path.string(),
                                     kept.string());
    }
    try {
        // The callback's result tells the writer whether the XML was written in full; the false
        // passed to SaveFile selects the indented form.
        Filesystem::WriteFileAtomic(path, [&document](std::FILE* file) {
            return document.SaveFile(file, false) == tinyxml2::XML_SUCCESS;
        });
    } catch (std::exception const&) {
        Log::instance()->addInternal(Log::LogLevel::ERROR, "Map: Could not save LineSegmentMap to file '%s'",
                                     path.string());
        return;
    }
    Log::instance()->addInternal(Log::LogLevel::INFO, "Map: Saved active map to file '%s'", path.string());
}

// Returns 0 when read, 2 when no file could be opened or the name was refused, 3 for XML that does
// not parse and 4 without the root element. The old segments are gone even when loading fails, so
// a caller that wants to keep its map loads into a copy, as MonteCarloLocalization::LoadMap(name)
// does.
int32_t Map::LoadMap(std::string const& name) {
    features.clear();
    // Without segments there are no match lists and no reference segment.
    observations.clear();
    newFeatures.clear();
    referenceIndex = -1;

    // The name reads as SaveMap writes it, with the ".xml" extension; a file
    // of exactly the name given is read when there is none of that name.
    std::filesystem::path const folder = MapsFolder();
    std::filesystem::path path = folder / WithMapExtension(name);
    // Closes the file on every way out. A null pointer stands for both a refused name and a failed
    // open.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    try {
        Filesystem::ResolveBelow(folder, name);
        path = Filesystem::ResolveBelow(folder, WithMapExtension(name));
        std::error_code error;
        // The error_code form does not throw for a missing file. For "hall.map", "hall.xml" is
        // tried first and "hall.map" second; if neither exists, the message below names the ".xml"
        // path.
        if (!std::filesystem::is_regular_file(path, error)) {
            std::filesystem::path const exact = Filesystem::ResolveBelow(folder, name);
            if (std::filesystem::is_regular_file(exact, error)) {
                path = exact;
            }
        }
        file.reset(std::fopen(path.c_str(), "rb"));
    } catch (std::exception const&) {
        // A name leaving the maps folder is treated as a missing file.
    }
    if (!file) {
        Log::instance()->addInternal(Log::LogLevel::ERROR, "NavigationMaster: requested map file does not exist: %s",
                                     path.string());
        return 2;
    }

    tinyxml2::XMLDocument document;
    if (document.LoadFile(file.get()) != tinyxml2::XML_SUCCESS) {
        Log::instance()->addInternal(Log::LogLevel::FATAL,
                                     "NavigationMaster: could not read Map ini file XML code correctly: %s",
                                     path.string());
        return 3;
    }
    // The document now holds the whole content, so the file need not stay open.
    file.reset();
    tinyxml2::XMLElement const* root = document.FirstChildElement("LineSegmentMap");
    if (root == nullptr) {
        Log::instance()->addInternal(Log::LogLevel::ERROR, "NavigationMaster: line LineSegmentMap not found in Map file!");
        return 4;
    }

    // The former markers are dropped only once the root element is found. The marker block is
    // optional: without it the list stays empty and the segments are still read.
    markers.clear();
    if (tinyxml2::XMLElement const* locations = root->FirstChildElement("MarkerLocations")) {
        for (tinyxml2::XMLElement const* m = locations->FirstChildElement("Marker"); m != nullptr;
             m = m->NextSiblingElement()) {
            if (m->Attribute("X") == nullptr || m->Attribute("Y") == nullptr || m->Attribute("Heading") == nullptr) {
                continue;
            }
            float const heading = ReadNumber(*m, "Heading");
            // Degrees back to radians: 90 becomes about 1.5708.
            markers.emplace_back(ReadNumber(*m, "X"), ReadNumber(*m, "Y"),
                                 static_cast<float>(heading * RadiansPerDegree));
        }
        Log::instance()->addInternal(Log::LogLevel::INFO, "FastSLAM::Map: found %d marker locations in map file!",
                                     static_cast<int>(markers.size()));
        for (std::size_t i = 0; i < markers.size(); ++i) {
            Log::instance()->addInternal(Log::LogLevel::INFO, "FastSLAM::Map: \t Marker%d : (%0.1f,%0.1f)@%0.1f° ",
                                         static_cast<int>(i), markers[i].x, markers[i].y,
                                         markers[i].heading * DegreesPerRadian);
        }
    }

    // Only the first element is looked up by name; the walk then visits every later sibling, and
    // one lacking either end point is skipped.
    for (tinyxml2::XMLElement const* e = root->FirstChildElement("LineSegment"); e != nullptr;
         e = e->NextSiblingElement()) {
        char const* start = e->Attribute("Startpoint");
        char const* end = e->Attribute("Endpoint");
        if (start == nullptr) {
            Log::addWarn("FastSLAM::Map: Invalid LineSegment in Mapfile: Startpoint missing.");
        }
        if (end == nullptr) {
            Log::addWarn("FastSLAM::Map: Invalid LineSegment in Mapfile: Endpoint missing.");
        }
        // Skipping only after both tests lets a segment without either point give both warnings. A
        // skipped segment does not touch the bounds.
        if (start == nullptr || end == nullptr) {
            continue;
        }
        float x1, y1, x2, y2;
        ReadPoint(start, x1, y1);
        ReadPoint(end, x2, y2);
        maxX = std::max(maxX, std::max(x1, x2));
        maxY = std::max(maxY, std::max(y1, y2));
        minX = std::min(minX, std::min(x1, x2));
        minY = std::min(minY, std::min(y1, y2));

        // Sums of the two end points, unless all six stored sums are given
        // with a point count that an int holds.
        double sx = x1 + x2;
        double sy = y1 + y2;
        double sxx = x1 * x1 + x2 * x2;
        double syy = y1 * y1 + y2 * y2;
        double sxy = x1 * y1 + x2 * y2;
        int32_t n = 2;
        // All or none: mixing stored sums with end point sums would describe no single set of
        // points.
        bool const stored = e->Attribute("sx") && e->Attribute("sy") && e->Attribute("sxx") && e->Attribute("syy") &&
                            e->Attribute("sxy") && e->Attribute("N");
        float const storedN = stored ? ReadNumber(*e, "N") : 0.0f;
        // The limit is 2^31, because the largest int has no exact float; the next float below,
        // 2147483520, still fits. Casting a larger value would be undefined. NaN fails the
        // comparison, so the end point sums remain.
        if (stored && storedN >= 0.0f && storedN < 2147483648.0f) {
            sx = ReadNumber(*e, "sx");
            sy = ReadNumber(*e, "sy");
            sxx = ReadNumber(*e, "sxx");
            syy = ReadNumber(*e, "syy");
            sxy = ReadNumber(*e, "sxy");
            n = static_cast<int32_t>(storedN);
        }
        // The square sums come before the plain sums, and a swap among these doubles would compile
        // unnoticed.
        LineSegment segment(sxx, syy, sxy, sx, sy, n);
        segment.SetStartPoint({x1, y1, 0.0f});
        segment.SetEndPoint({x2, y2, 0.0f});
        features.push_back(segment);
    }
    // One empty match list per segment, at the same index as in features. A file without segments
    // leaves both empty and still counts as read.
    observations.assign(features.size(), {});
    FindMostObservedLine();
    return 0;
}

} // namespace Tarvik::Navigation::SLAM
