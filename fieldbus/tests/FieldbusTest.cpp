/*
 * Checks how network settings are read from a dhcpcd configuration and from the host, and how the
 * process-wide Modbus server keeps its settings and starts and stops. The server test changes the
 * shared instance and puts it back at the end, as its first expectations rely on the default port
 * and connection limit.
 */
#include "fieldbus/ModbusServer.h"
#include "fieldbus/NetworkInfo.h"

#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace Tarvik {
namespace {

using Logging::LogLevel;

// An address before the first interface line belongs to neither set, a commented line is skipped,
// and leading spaces or tabs do not matter. IPv6 addresses join the IPv4 ones of the same
// interface.
TEST(NetworkInfo, StaticAddressesAndRoutersOfEthernetAndWiFi) {
    Tarvik::Test::TempDir dir;
    std::ofstream(dir / "dhcpcd.conf") << "static ip_address=1.2.3.4/8\n"
                                          "interface eth0\n"
                                          "  static ip_address=192.168.0.10/24\n"
                                          "#static ip_address=192.168.0.11/24\n"
                                          "\tstatic routers=192.168.0.1\n"
                                          "interface wlan0\n"
                                          "static ip_address=10.0.0.2/24\n"
                                          "static ip6_address=fd00::2/64\n";
    std::set<std::string> eth;
    std::set<std::string> ethRouters;
    std::set<std::string> wifi;
    std::set<std::string> wifiRouters;
    ASSERT_TRUE(Network::Info::GetDhcpcdConfig((dir / "dhcpcd.conf").string(), eth, ethRouters, wifi, wifiRouters));
    EXPECT_EQ(eth, (std::set<std::string>{"192.168.0.10/24"}));
    EXPECT_EQ(ethRouters, (std::set<std::string>{"192.168.0.1"}));
    EXPECT_EQ(wifi, (std::set<std::string>{"10.0.0.2/24", "fd00::2/64"}));
    EXPECT_TRUE(wifiRouters.empty());
    // A missing file must also clear what the previous call stored, not just return false.
    EXPECT_FALSE(Network::Info::GetDhcpcdConfig((dir / "missing").string(), eth, ethRouters, wifi, wifiRouters));
    EXPECT_TRUE(eth.empty());
}

// The result depends on the host, so only the absence of loopback is asserted.
TEST(NetworkInfo, ActiveAddressesSkipTheLoopbackInterface) {
    Network::Info::NetworkInfo info;
    ASSERT_TRUE(Network::Info::GetNetworkAddresses(info));
    EXPECT_EQ(info.count("lo"), 0u);
}

TEST(ModbusServerThreads, SettingsAreKeptAndSavingNeedsAProjectManager) {
    Tarvik::Test::LogCapture logs;
    Modbus::ModbusServer* server = Modbus::ModbusServer::Instance();
    EXPECT_EQ(server, Modbus::ModbusServer::Instance());
    EXPECT_EQ(server->m_port, 502);
    EXPECT_EQ(server->m_maxConnections, 5u);
    server->SetPort(1502);
    server->SetMaxConnections(2);
    EXPECT_EQ(server->m_port, 1502);
    EXPECT_EQ(server->m_maxConnections, 2u);
    server->SaveProject();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Modbus: Could not save project, no project manager"));
    // The listener takes an ephemeral loopback port here.
    server->SetPort(0);
    server->m_interface = "127.0.0.1";
    server->Start();
    // Starting a running server has to be harmless: a single Stop must still end it.
    server->Start();
    EXPECT_TRUE(server->IsRunning());
    server->Stop();
    EXPECT_FALSE(server->IsRunning());
    server->m_interface.clear();
    server->SetPort(502);
    server->SetMaxConnections(5);
}

} // namespace
} // namespace Tarvik
