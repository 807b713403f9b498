#include "IP.h"

#include "Change.h"
#include "Files.h"
#include "Validation.h"

#include <cstdint>
#include <stdexcept>

namespace Oskenet::IP {

namespace {

bool StartsWith(std::string const& text, std::string const& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string WithoutLeadingBlanks(std::string const& text) {
    std::string::size_type const first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first);
}

} // namespace

bool IsSectionHeader(std::string const& line, std::string* device) {
    std::string::size_type const start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 9, "interface") != 0) {
        return false;
    }
    std::string::size_type const gap = start + 9;
    if (gap >= line.size() || (line[gap] != ' ' && line[gap] != '\t')) {
        return false;
    }
    std::string::size_type const name = line.find_first_not_of(" \t", gap);
    std::string::size_type const end =
        name == std::string::npos ? std::string::npos : line.find_first_of(" \t\r", name);
    if (device != nullptr) {
        *device =
            name == std::string::npos ? std::string() : line.substr(name, end == std::string::npos ? end : end - name);
    }
    return true;
}

std::vector<std::string> CreateIPConfiguration(std::string const& address, int prefixLength,
                                               std::string const& router) {
    std::uint32_t value = 0;
    if (Validation::HasControlCharacter(address) || !Validation::IsHostAddressText(address) ||
        !Validation::ParseIPAddress(address, value)) {
        throw std::runtime_error("invalid IPv4 address");
    }
    if (prefixLength < 8 || prefixLength > 30) {
        throw std::runtime_error("invalid subnet");
    }
    if (std::string const fault = Validation::HostAddressFault(value, prefixLength); !fault.empty()) {
        throw std::runtime_error("invalid IPv4 address: " + fault);
    }
    Validation::CheckRouter(value, prefixLength, router);
    return {"static ip_address=" + address + "/" + std::to_string(prefixLength), "static routers=" + router};
}

void SetIPAddress(std::string const& device, std::string const& address, int prefixLength, std::string const& router) {
    std::vector<std::string> const lines = CreateIPConfiguration(address, prefixLength, router);
    Validation::CheckDeviceName(device);
    Change::BeginRun(true);
    // The device's metric is not an Ethernet setting: it stays.
    EditDhcpcd(device, lines, false);
}

std::vector<std::string> EditDhcpcdLines(std::vector<std::string> const& file, std::string const& device,
                                         std::vector<std::string> const& lines, bool managesMetric) {
    std::string const header = "interface " + device;
    auto const isHeader = [&device](std::string const& line) {
        std::string name;
        return IsSectionHeader(line, &name) && name == device;
    };
    std::vector<std::string> kept;
    bool inSection = false;
    for (std::string const& line : file) {
        if (IsSectionHeader(line, nullptr)) {
            inSection = isHeader(line);
            kept.push_back(line);
            continue;
        }
        if (inSection) {
            std::string const bare = WithoutLeadingBlanks(line);
            if (StartsWith(bare, "static ip_address=") || StartsWith(bare, "static routers=") ||
                (managesMetric && StartsWith(bare, "metric"))) {
                continue;
            }
        }
        kept.push_back(line);
    }
    while (!kept.empty() && kept.back().empty()) {
        kept.pop_back();
    }

    std::vector<std::string> result;
    bool written = false;
    for (std::string const& line : kept) {
        result.push_back(line);
        if (!written && isHeader(line)) {
            result.insert(result.end(), lines.begin(), lines.end());
            written = true;
        }
    }
    if (!written) {
        result.push_back(header);
        result.insert(result.end(), lines.begin(), lines.end());
    }
    return result;
}

std::string EditedDhcpcd(std::string const& device, std::vector<std::string> const& lines, bool managesMetric) {
    if (device.empty()) {
        throw std::runtime_error("no device name given");
    }
    std::string const& path = Files::FileDefinitions::Instance().m_dhcpcdConfig;
    std::vector<std::string> file;
    if (!Files::ReadLines(path, file)) {
        throw std::runtime_error("Could not open " + path + " for reading");
    }
    return Files::JoinLines(EditDhcpcdLines(file, device, lines, managesMetric));
}

void EditDhcpcd(std::string const& device, std::vector<std::string> const& lines, bool managesMetric) {
    std::string const content = EditedDhcpcd(device, lines, managesMetric);
    Files::WriteAtomic(Files::FileDefinitions::Instance().m_dhcpcdConfig, content);
}

} // namespace Oskenet::IP
