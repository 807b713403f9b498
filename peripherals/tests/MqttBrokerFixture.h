/*
 * Runs command-line tools as child processes and wraps them in a class that owns a private broker
 * for a test. Construction makes the certificates and the password file, then writes a
 * configuration and starts the broker, repeating this with a new port if the broker does not stay
 * up. StartReader launches a subscriber whose output goes to a file, and Received parses that file
 * afresh on each call, so tests can poll it. A process id of -1 means that no child is held.
 */
#pragma once
// A mosquitto broker of the test's own on 127.0.0.1 with an ephemeral port,
// a generated configuration and password file and, for TLS, a test CA and a
// server certificate made with openssl in the temporary folder; and
// mosquitto_sub as an independent reader of what arrives.

#include "testsupport/TempDir.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Tarvik::Test {

// Starts args[0], looked up in PATH, with stdout and stderr sent to files that are truncated
// first. Returns the pid, or -1 if the spawn fails. The caller has to reap the child, as Run, Stop
// and Alive do.
inline pid_t Spawn(std::vector<std::string> const& args, std::filesystem::path const& out,
                   std::filesystem::path const& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (std::string const& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the command to end and returns the raw wait status, not the exit code: on Linux, exit
// code 1 comes back as 256. The result is -1 if the command could not be started.
inline int Run(std::vector<std::string> const& args, std::filesystem::path const& log) {
    pid_t const pid = Spawn(args, log, log.string() + ".err");
    int status = -1;
    if (pid > 0) {
        ::waitpid(pid, &status, 0);
    }
    return status;
}

inline void Stop(pid_t& pid) {
    // The guard matters, because kill with -1 signals every process the user may signal. The wait
    // reaps the child, and the reset makes a second Stop do nothing.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
}

// Binds to port 0 so that the kernel picks an unused port, reads the number back and closes the
// socket. Nothing reserves the port afterwards, which is why the broker's constructor retries.
inline int FreePort() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool Accepts(int port) {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool const ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// A file that does not exist yet gives an empty string, so polling may begin before the child has
// written.
inline std::string ReadAll(std::filesystem::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MqttBroker {
public:
    static constexpr char const* User = "robot";
    static constexpr char const* Password = "s3cret-Pw";

    explicit MqttBroker(bool tls) : m_Tls(tls) {
        if (tls) {
            MakeCertificates();
        }
        Run({"mosquitto_passwd", "-c", "-b", (dir / "passwords").string(), User, Password}, dir / "passwd.log");
        // The free port may be taken by another process before the broker
        // binds it; a broker that could not listen has ended: try another.
        for (int attempt = 0; attempt < 10; ++attempt) {
            port = FreePort();
            // Written again on each attempt because the port is part of it. The stream closes on
            // return, so the file is complete before the broker reads it.
            WriteConfig(tls);
            m_Broker = Spawn({"mosquitto", "-c", (dir / "mosquitto.conf").string()}, dir / "broker.out",
                             dir / "broker.err");
            bool listening = false;
            for (int i = 0; i < 500 && Alive(m_Broker); ++i) {
                if (Accepts(port)) {
                    listening = true;
                    break;
                }
                ::usleep(10000);
            }
            // A moment more, so a broker that lost the port has ended by now.
            ::usleep(50000);
            // An accepted connection shows only that something listens on the port, perhaps
            // another process. The child still running shows that it is this broker.
            if (listening && Alive(m_Broker)) {
                break;
            }
            Stop(m_Broker);
        }
    }
    ~MqttBroker() {
        StopReader();
        Stop(m_Broker);
    }

    void WriteConfig(bool tls) {
        std::ofstream config(dir / "mosquitto.conf", std::ios::trunc);
        config << "listener " << port << " 127.0.0.1\n"
               << "allow_anonymous false\n"
               << "password_file " << (dir / "passwords").string() << "\n"
               << "persistence false\n";
        if (::geteuid() == 0) {
            config << "user root\n"; // would otherwise drop to a user that cannot read the temporary folder
        }
        if (tls) {
            config << "cafile " << (dir / "ca.pem").string() << "\n"
                   << "certfile " << (dir / "server.pem").string() << "\n"
                   << "keyfile " << (dir / "server.key").string() << "\n";
        }
    }
    // False once the process has ended (it is reaped, and `pid` forgotten).
    static bool Alive(pid_t& pid) {
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
            return true;
        }
        pid = -1;
        return false;
    }

    // The URI the client connects to.
    std::string Uri() const { return (m_Tls ? "ssl://127.0.0.1:" : "tcp://127.0.0.1:") + std::to_string(port); }
    std::filesystem::path CaFile() const { return dir / "ca.pem"; }

    // Starts mosquitto_sub on every topic below "user/"; each line read is
    // "<topic> <retain> <qos> <payload in hex>". True once it has subscribed.
    bool StartReader() {
        // stdbuf -oL has each line written out at once, and it replaces itself with mosquitto_sub,
        // so the stored pid is the subscriber's. -d adds the debug output in which SUBACK is
        // looked for. Subscribing at QoS 1 keeps published QoS 0 and 1 distinct.
        // --retain-as-published keeps the publisher's retain flag, which a broker otherwise clears
        // for existing subscribers. With TLS the host is localhost, matching the certificate's DNS
        // name; Uri matches its IP entry.
        std::vector<std::string> args = {"stdbuf", "-oL", "mosquitto_sub", "-h",  m_Tls ? "localhost" : "127.0.0.1",
                                         "-p",            std::to_string(port),
                                         "-u",            User, "-P", Password, "-t", "user/#", "-q", "1", "-V", "mqttv5",
                                         "--retain-as-published", "-F", "%t %r %q %x", "-d"};
        if (m_Tls) {
            args.insert(args.end(), {"--cafile", CaFile().string()});
        }
        m_Reader = Spawn(args, dir / "reader.out", dir / "reader.err");
        for (int i = 0; i < 1000; ++i) {
            if (ReadAll(dir / "reader.out").find("SUBACK") != std::string::npos) {
                return true;
            }
            ::usleep(10000);
        }
        return false;
    }
    void StopReader() { Stop(m_Reader); }

    struct Message {
        std::string topic;
        bool retained;
        int qos;
        std::string payload;
    };
    // What the reader has received so far, in order.
    std::vector<Message> Received() const {
        std::vector<Message> messages;
        std::string const text = ReadAll(dir / "reader.out");
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // A last line without its newline may still be growing; it is left for a later call.
            if (end == std::string::npos) {
                break;
            }
            std::string const line = text.substr(start, end - start);
            start = end + 1;
            if (line.rfind("user/", 0) != 0) {
                continue; // the reader's own debug lines
            }
            // For "user/x 1 0 4142" the spaces are at 6, 8 and 10: topic "user/x", retained, QoS
            // 0, payload "AB". An empty payload leaves no hex digits. The split relies on topics
            // without spaces.
            std::size_t const a = line.find(' ');
            std::size_t const b = line.find(' ', a + 1);
            std::size_t const c = line.find(' ', b + 1);
            if (a == std::string::npos || b == std::string::npos) {
                continue;
            }
            Message m;
            m.topic = line.substr(0, a);
            m.retained = line.substr(a + 1, b - a - 1) == "1";
            m.qos = std::atoi(line.substr(b + 1, c - b - 1).c_str());
            std::string const hex = c == std::string::npos ? std::string() : line.substr(c + 1);
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                m.payload.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            messages.push_back(m);
        }
        return messages;
    }

    TempDir dir;
    int port{0};

private:
    // Makes a self-signed CA, then a server key with a signing request, and last signs that
    // request with the CA, which needs the files of both earlier steps. -nodes leaves the keys
    // unencrypted, so the broker can load them without a passphrase.
    void MakeCertificates() {
        std::filesystem::path const log = dir / "openssl.log";
        std::string const d = dir.Path().string();
        Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Tarvik Test CA"},
            log);
        Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"},
            log);
        // The temporary stream closes at the end of this statement, so the extension file is
        // complete when openssl reads it below.
        std::ofstream(dir / "san.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        Run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
             "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/san.ext"},
            log);
    }

    bool m_Tls;
    pid_t m_Broker{-1};
    pid_t m_Reader{-1};
};

} // namespace Tarvik::Test
