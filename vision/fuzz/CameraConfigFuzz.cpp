// Bytes as the cameras section of the project file ("Cameras" with one
// "HwCamera" per camera). Every camera element is read by the camera kind
// its type names, as the camera manager does, but nothing is started. A
// camera that read its element writes it; a fresh camera of the kind reads
// that back and must write the same element again.

#include "vision/CameraBinPicking.h"
#include "vision/CameraIFMO2D.h"
#include "vision/CameraSimulated.h"
#include "vision/CameraUSB.h"

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

using Tarvik::Camera::CameraInterface;

std::unique_ptr<CameraInterface> Make(std::string const& type, std::string const& name) {
    using namespace Tarvik::Camera;
    if (type == CameraIFMO2D::TYPE_ID) {
        return std::make_unique<CameraIFMO2D>(name);
    }
    if (type == CameraSimulated::TYPE_ID) {
        return std::make_unique<CameraSimulated>(name);
    }
    if (type == CameraBinPicking::TYPE_ID) {
        return std::make_unique<CameraBinPicking>(name);
    }
    if (type == CameraUSB::TYPE_ID) {
        return std::make_unique<CameraUSB>(name, 0);
    }
    return nullptr;
}

std::string Printed(tinyxml2::XMLElement const* element) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    element->Accept(&printer);
    return printer.CStr();
}

// The camera's element, or empty when it did not read or write one.
std::string ReadAndWrite(tinyxml2::XMLElement const& element, std::string const& type, std::string const& name) {
    std::unique_ptr<CameraInterface> const camera = Make(type, name);
    if (camera == nullptr || camera->Read(&element) != 0) {
        return {};
    }
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* const written = camera->Write(&document);
    if (written == nullptr) {
        return {};
    }
    document.InsertEndChild(written);
    return Printed(written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    tinyxml2::XMLDocument document;
    if (document.Parse(reinterpret_cast<char const*>(data), size) != tinyxml2::XML_SUCCESS ||
        document.RootElement() == nullptr) {
        return 0;
    }
    int cameras = 0;
    for (tinyxml2::XMLElement const* element = document.RootElement()->FirstChildElement("HwCamera");
         element != nullptr && cameras < 8; element = element->NextSiblingElement(), ++cameras) {
        char const* const type = element->Attribute("Type");
        char const* const name = element->Attribute("Name");
        if (type == nullptr || name == nullptr) {
            continue;
        }
        std::string const first = ReadAndWrite(*element, type, name);
        if (first.empty()) {
            continue;
        }
        tinyxml2::XMLDocument again;
        if (again.Parse(first.c_str(), first.size()) != tinyxml2::XML_SUCCESS) {
            std::cerr << "CameraConfigFuzz: the written element is no XML: " << first << "\n";
            __builtin_trap();
        }
        std::string const second = ReadAndWrite(*again.RootElement(), type, name);
        if (second != first) {
            std::cerr << "CameraConfigFuzz: the written element reads back differently\n--- first:\n"
                      << first << "\n--- second:\n"
                      << second << "\n";
            __builtin_trap();
        }
    }
    return 0;
}
