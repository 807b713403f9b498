#pragma once
// An ifm O2D sensor: it cuts the camera's requests along their frame headers
// (ticket, "L", nine-digit length, CR LF, then the inner part), records each
// one and answers a request whose payload has a reply set, piece by piece.

#include "vision/testpeers/TcpPeer.h"

#include <map>

namespace Tarvik::Camera::Test {

class IfmO2DPeer : public TcpPeer {
public:
    struct Request {
        int ticket;
        std::string payload;
    };

    ~IfmO2DPeer() override { Shutdown(); }

    // The pieces sent each time a request with this payload arrives.
    void Reply(std::string const& payload, std::vector<std::string> const& pieces);
    std::vector<Request> Requests() const;
    int Count(std::string const& payload) const;
    // Bytes that did not form a well-made frame.
    std::string Malformed() const;

    // A reply as the sensor frames it: ticket, "L", length, CR LF, ticket, body.
    static std::string Frame(int ticket, std::string const& body);
    // A picture reply with its inner ticket and nine-digit length.
    static std::string PictureReply(std::string const& picture);

protected:
    void OnBytes(std::string const& bytes) override;

private:
    mutable std::mutex m_RequestMutex;
    std::string m_Pending;
    std::string m_Malformed;
    std::vector<Request> m_Requests;
    std::map<std::string, std::vector<std::string>> m_Replies;
};

} // namespace Tarvik::Camera::Test
