/*
 * Keeps a TCP link to a sensor on a loop thread and turns its text replies and pictures into a
 * target. MainLoop connects and repeats LoopPass, which sends queued requests, reads bytes into
 * the message buffer or, while a picture is expected, the image buffer, and then issues timed
 * requests. ParsePartialMessage extracts results, picture headers and device information and can
 * switch to picture mode; ConsumePartialImageData hands surplus bytes back to it. Requests from
 * other threads travel through the outbox and the trigger flag, and result fields are guarded by
 * m_Mutex.
 */
#include "vision/CameraIFMO2D.h"

#include "foundation/Log.h"
#include "vision/CameraAttributes.h"
#include "vision/CameraLoop.h"
#include "vision/Image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace Tarvik::Camera {

char const* const CameraIFMO2D::TYPE_ID = "IFMO2D";

namespace {

using Logging::LogLevel;

// ParsePartialMessage relies on the group numbers: 1 is the verdict of the first layout, 2 to 6
// its target, 7 and 8 the picture announcement, 9 to 18 the second layout, 19 the model list. A
// new capturing group would shift all later ones. Everything behind the marker is optional, so a
// bare "0000start" matches too.
char const* const resultText =
    R"RE(0000start?(?:([PASFIL]{4})#\d{1,10}(?:\.\d{0,5})?#\d{1,10}(#(\d{1,10})#(\d+)#(\d+)#([\+-]?\d+(?:\.\d+)?)#\d{1,3}(?:\.\d?)?)?(?:#([BMPRAW]{3})#(\d{9})#)?)?(#(\d)#([\+-]?\d{1,2})#([\+-]?\d{1,4})#([\+-]?\d{1,3})#(?:\d\.\d{1,4})#(([\+-]?\d{1,3}\.\d{1,4})#([\+-]?\d{1,4})#([\+-]?\d{1,4})#(\d\.\d{1,4})#)?stop)?((M(\d{1,3})#(\d{1,2})(O([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#)*)+stop)?)RE";
// "M3#1O120.5#-40#0#15#" gives model 3, position (120.5, -40, 0) and angle 15.
char const* const modelText =
    R"RE(M(\d{1,3})#\d{1,2}O([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#([\+-]?\d{1,5}(?:\.\d{1,9})?)#)RE";
// Group 1 is the article name between the first two tabs, which RecogniseSeries evaluates.
char const* const deviceInfoText = R"RE(IFM ELECTRONIC\t(\w+)\t[^\r\n]*)RE";

// The final t is left out because ResultExpression treats it as optional; both must accept the
// same beginnings.
char const* const startMarker = "0000star";
constexpr int messageRead = 128;
constexpr unsigned pictureReadMinimum = 128;
constexpr unsigned pictureReadMaximum = 8192;

int64_t Nanoseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

int ToInt(std::string const& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// The detour through float rounds: "12.3" comes back as about 12.3000002.
double ToAngle(std::string const& text) { return static_cast<float>(std::strtod(text.c_str(), nullptr)); }

} // namespace

std::regex const& CameraIFMO2D::ResultExpression() {
    // Compiled on the first call and then reused, as building a regex is costly; initialisation of
    // a local static is thread-safe. The two expressions below work alike.
    static std::regex const expression(resultText, std::regex::ECMAScript);
    return expression;
}

std::regex const& CameraIFMO2D::ModelExpression() {
    static std::regex const expression(modelText, std::regex::ECMAScript);
    return expression;
}

std::regex const& CameraIFMO2D::DeviceInfoExpression() {
    static std::regex const expression(deviceInfoText, std::regex::ECMAScript);
    return expression;
}

CameraIFMO2D::CameraIFMO2D(std::string cameraName, CameraClock clock)
    : CameraInterface(TYPE_ID, std::move(cameraName)), m_Clock(std::move(clock)) {
    Clock::time_point const now = m_Clock.now();
    lastReceiveTime = Nanoseconds(now.time_since_epoch());
    // Starting from now keeps the first picture and device requests from going out before one
    // interval has passed since construction.
    lastKeepaliveTime = lastPictureRequestTime = lastDeviceInfoRequestTime = now;
    char ticket[16];
    // These texts must equal the ticket numbers sent by RequestPictureData and RequestDeviceInfo,
    // because replies are found by searching for them.
    std::snprintf(ticket, sizeof(ticket), "%04d", 1002);
    pictureTicket = ticket;
    std::snprintf(ticket, sizeof(ticket), "%04d", 1003);
    deviceInfoTicket = ticket;
}

CameraIFMO2D::~CameraIFMO2D() { Stop(); }

void CameraIFMO2D::Start() {
    // A second Start during a running loop does nothing, so encoding is not started twice either.
    if (m_Running || !active) {
        return;
    }
    StartCameraLoop(m_Thread, m_Running, [this] { MainLoop(); });
    if (imageEnabled) {
        StartEncoding();
    }
}

void CameraIFMO2D::Stop() { StopCameraLoop(m_Thread, m_Running); }

int CameraIFMO2D::GetStatus() const {
    if (!active) {
        return CameraInactive;
    }
    int64_t const now = Nanoseconds(m_Clock.now().time_since_epoch());
    // An open socket alone is not enough: after linkTimeout seconds without received data the
    // camera counts as not connected.
    if (m_Connected && now - lastReceiveTime <= linkTimeout * 1000000000) {
        return CameraConnected;
    }
    return CameraNotConnected;
}

void CameraIFMO2D::TriggerImageRecognition() {
    // The old target is wiped before the trigger goes out, so it cannot be mistaken for the answer
    // to it.
    SetCameraResultFail();
    if (m_Running && m_Connected) {
        // A flag, not a queue: several triggers set before the loop next sends become a single
        // "t". Without a connection the trigger is not remembered.
        m_TriggerPending = true;
    }
}

void CameraIFMO2D::SendMessage(int ticket, std::string const& payload) {
    // The ticket field is four characters wide, so other numbers would shift the rest of the
    // frame.
    if (ticket < 1000 || ticket > 9999) {
        Log::instance()->addInternal(LogLevel::INFO,
                                     "Camera IFM O2D '%s': Bug while sending message '%s' to IFM O2D camera: ticket "
                                     "number %d is out of range",
                                     name, payload, ticket);
        return;
    }
    if (!m_Running || !m_Connected) {
        return;
    }
    try {
        char number[16];
        std::snprintf(number, sizeof(number), "%04d", ticket);
        // Ticket 1001 with "V?" gives the inner text "1001V?" plus line end, 8 bytes, so the frame
        // begins with "1001L000000008", a line end and then the inner text.
        std::string const inner = std::string(number) + payload + "\r\n";
        char length[16];
        std::snprintf(length, sizeof(length), "%09zu", inner.size());
        std::string frame = std::string(number) + "L" + length + "\r\n" + inner;
        // The loop thread uses the socket directly. Other threads queue their frame, so two sends
        // cannot mix and the socket is not used concurrently.
        if (m_LoopThread.load() == std::this_thread::get_id()) {
            tcpClient.Send(frame);
            return;
        }
        std::lock_guard lock(m_OutboxMutex);
        // When the queue is full the new request is dropped and the older ones keep their place.
        if (m_Outbox.size() >= OutboxLength) {
            Log::instance()->addInternal(
                LogLevel::ERROR, "Camera IFM O2D '%s': Too many requests waiting, dropping '%s'", name, payload);
            return;
        }
        m_Outbox.push_back(std::move(frame));
    } catch (std::exception const& error) {
        Log::instance()->addInternal(LogLevel::INFO, "Camera IFM O2D '%s' exception: %s", name,
                                     std::string(error.what()));
    }
}

void CameraIFMO2D::RequestKeepalive() {
    SendMessage(1001, "V?");
    // Updated even if SendMessage dropped the request, which keeps the spacing between attempts.
    lastKeepaliveTime = m_Clock.now();
}

void CameraIFMO2D::RequestPictureData() {
    // The request form follows messageFormat, which is learned from results, and not cameraModel,
    // which is learned from device information.
    SendMessage(1002, messageFormat == O2D200 ? "I?" : "I01?");
    lastPictureRequestTime = m_Clock.now();
}

void CameraIFMO2D::RequestDeviceInfo() {
    // Both questions share one ticket, so a single search text finds either reply.
    SendMessage(1003, "G?");
    SendMessage(1003, "D?");
    lastDeviceInfoRequestTime = m_Clock.now();
}

void CameraIFMO2D::SendQueued() {
    // exchange reads and clears in one step, so a trigger set by another thread in the meantime is
    // kept for the next call. The trigger goes ahead of queued frames.
    if (m_TriggerPending.exchange(false)) {
        SendMessage(1000, "t");
    }
    std::deque<std::string> frames;
    {
        std::lock_guard lock(m_OutboxMutex);
        // Swapping under the lock lets the sends below run without it, so threads calling
        // SendMessage do not wait for the network.
        frames.swap(m_Outbox);
    }
    for (std::string const& frame : frames) {
        // Frames left over when the connection drops are discarded with the local queue.
        if (!tcpClient.IsConnected()) {
            return;
        }
        tcpClient.Send(frame);
    }
}

void CameraIFMO2D::EndConnection() {
    tcpClient.Disconnect(false);
    SetImage(nullptr);
    // Cleared before the outbox is emptied, so that later SendMessage calls return early instead
    // of queueing for a dead connection.
    m_Connected = false;
    // What was asked for on this connection is not sent on the next one.
    m_TriggerPending = false;
    std::lock_guard lock(m_OutboxMutex);
    m_Outbox.clear();
}

void CameraIFMO2D::MainLoop() {
    // Must be set before anything is sent, because SendMessage compares it with the calling thread
    // to choose between socket and outbox.
    m_LoopThread = std::this_thread::get_id();
    m_Connected = false;
    if (!transferMatrixValid) {
        try {
            CreateTransferMatrix();
        } catch (std::invalid_argument const& error) {
            Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s' failed to initialize: %s", name,
                                         std::string(error.what()));
            // A zero look or up vector cannot be cured by trying again, so the loop ends here.
            m_Running = false;
            return;
        }
        PrintConfig();
        Log::instance()->addInternal(LogLevel::INFO, "Camera IFM O2D '%s' connecting to %s port %d", name, ipAddress,
                                     port);
        tcpClient = TcpClient();
    }
    while (m_Running && active) {
        Log::instance()->addInternal(LogLevel::INFO, "Camera IFM O2D '%s' connecting", name);
        std::string address;
        int portNumber = 0;
        {
            // Address and port are copied under the lock because Read may change them. Connect
            // then runs unlocked, and a changed address applies from the next attempt.
            std::lock_guard lock(m_Mutex);
            address = ipAddress;
            portNumber = port;
        }
        bool const connectedNow = tcpClient.Connect(address, portNumber);
        if (!connectedNow) {
            // Waits five seconds in 100 ms slices so that a Stop is noticed soon.
            for (int i = 0; i < 50 && m_Running; ++i) {
                m_Clock.sleep(std::chrono::milliseconds(100));
            }
        } else {
            Log::instance()->addInternal(LogLevel::INFO, "Camera IFM O2D '%s' connected", name);
            m_Connected = true;
            Clock::time_point const connectedAt = m_Clock.now();
            while (m_Running && active) {
                bool keep = false;
                // An exception costs the connection, not the thread: keep is still false, so the
                // inner loop ends and the outer one connects again.
                try {
                    keep = LoopPass(connectedAt);
                } catch (std::exception const& error) {
                    Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s' exception: %s", name,
                                                 std::string(error.what()));
                }
                if (!keep) {
                    break;
                }
            }
        }
        EndConnection();
    }
    StopEncoding();
    Log::instance()->addInternal(LogLevel::INFO, "Camera IFM O2D '%s' stopped", name);
    m_Running = false;
}

// One turn of the connected loop. False tells MainLoop to drop the connection.
bool CameraIFMO2D::LoopPass(Clock::time_point connectedAt) {
    Clock::time_point const now = m_Clock.now();
    int64_t const sinceReceive = Nanoseconds(now.time_since_epoch()) - lastReceiveTime;
    int64_t const sinceConnect = Nanoseconds(now - connectedAt);
    // Both times must exceed the limit. After a long outage lastReceiveTime is old, and
    // sinceConnect gives the new connection its full period to deliver something.
    if (sinceReceive > linkTimeout * 1000000000 && sinceConnect > linkTimeout * 1000000000) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s' timeout", name);
        return false;
    }
    // The wait is cut into short slices; what other threads asked to send
    // goes out before each.
    bool waiting = false;
    bool closed = false;
    for (int slice = 0; slice < 10 && !waiting; ++slice) {
        SendQueued();
        if (!tcpClient.IsConnected()) {
            closed = true;
            break;
        }
        waiting = tcpClient.DataAvailable(std::chrono::milliseconds(10));
        ++m_Polls;
    }
    if (closed) {
        // The sensor closed the connection: a new one is made at once.
        return false;
    }
    if (waiting) {
        lastReceiveTime = Nanoseconds(now.time_since_epoch());
        // A nonzero imageExpected means the stream is inside a picture, so its bytes must not
        // reach the text parser.
        if (imageExpected != 0) {
            // The inner min prevents an unsigned wrap-around. With 20000 expected and 15000
            // received it asks for 5000; with 19950 received the missing 50 are raised to 128, so
            // the read may reach into the next message.
            unsigned const chunk = std::clamp(imageExpected - std::min(imageReceived, imageExpected),
                                              pictureReadMinimum, pictureReadMaximum);
            std::vector<char> bytes(chunk, 0);
            int const received = tcpClient.ReadBytes(bytes.data(), static_cast<int>(chunk));
            if (received <= 0) {
                return false;
            }
            ConsumePartialImageData(bytes.data(), received);
        } else {
            char bytes[messageRead];
            int const received = tcpClient.ReadBytes(bytes, messageRead);
            if (received <= 0) {
                return false;
            }
            ConsumePartialMessage(bytes, received);
            ParsePartialMessage();
        }
    } else {
        if (sinceReceive > noDataTimeout * 1000000000 && sinceConnect > noDataTimeout * 1000000000) {
            Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s': Timeout", name);
            return false;
        }
        // On a quiet link this asks about once a second; a reply renews lastReceiveTime and so
        // prevents the timeouts above.
        if (sinceReceive > keepaliveIdle * 1000000000 && Nanoseconds(now - lastKeepaliveTime) > 999999999) {
            RequestKeepalive();
        }
        // Nothing more came: a result still waiting for its end is taken as it is.
        if (messageLength > 0) {
            m_TakeIncomplete = true;
            ParsePartialMessage();
            m_TakeIncomplete = false;
        }
    }
    // Checked on each pass that gets this far, whether data came or not. The interval is in
    // milliseconds, hence the factor of a million.
    if (imageEnabled && Nanoseconds(now - lastPictureRequestTime) > pictureInterval * 1000000) {
        RequestPictureData();
    }
    // Repeats until RecogniseSeries has set a known model.
    if (cameraModel == Unknown && Nanoseconds(now - lastDeviceInfoRequestTime) > deviceInfoInterval * 1000000) {
        RequestDeviceInfo();
    }
    return true;
}

// ---- reply parsing ----

int CameraIFMO2D::Find(char const* data, int start, int count, std::string const& pattern) {
    int const size = static_cast<int>(pattern.size());
    if (data == nullptr || size == 0 || size > count || start < 0 || count <= 0) {
        return -1;
    }
    char const* from = data + start;
    char const* end = from + count;
    char const* found = std::search(from, end, pattern.begin(), pattern.end());
    // The index counts from data, not from start: a match 3 bytes behind start 10 gives 13.
    return found == end ? -1 : static_cast<int>(found - data);
}

// Keeps the newest MessageBufferSize bytes, so a stream without usable messages cannot fill the
// buffer for good.
void CameraIFMO2D::ConsumePartialMessage(char const* bytes, int count) {
    if (count <= 0 || bytes == nullptr) {
        return;
    }
    // Of a chunk as large as the buffer or larger just the tail is kept, and it replaces
    // everything stored.
    if (count >= MessageBufferSize) {
        bytes += count - MessageBufferSize;
        count = MessageBufferSize;
        messageLength = 0;
    }
    if (messageLength + count > MessageBufferSize) {
        // If 10 bytes are too many, the oldest 10 are moved out. memmove is needed as the ranges
        // overlap.
        int const drop = messageLength + count - MessageBufferSize;
        std::memmove(messageBuffer, messageBuffer + drop, static_cast<std::size_t>(messageLength - drop));
        messageLength -= drop;
    }
    std::memcpy(messageBuffer + messageLength, bytes, static_cast<std::size_t>(count));
    messageLength += count;
}

void CameraIFMO2D::SetProtocolVersion(CameraModel format) {
    if (format != messageFormat) {
        messageFormat = format;
        Log::instance()->addInternal(LogLevel::INFO, "Camera IFM O2D '%s': Recognized message format of %s", name,
                                     std::string(format == O2D500 ? "O2D500" : "O2D200"));
    }
}

void CameraIFMO2D::SetModel(CameraModel model) {
    if (model != cameraModel) {
        // A result taken before the model changed is no longer offered.
        resultValid = false;
        cameraModel = model;
    }
}

void CameraIFMO2D::RecogniseSeries(std::string const& article) {
    // Four characters decide the series: "O2D220" has the prefix "O2D2" and selects O2D200. substr
    // copes with shorter text.
    std::string const prefix = article.substr(0, 4);
    if (prefix == "O2D2") {
        Log::instance()->addInternal(LogLevel::INFO, "Camera IFM O2D '%s': 200 series (model %s) recognized", name,
                                     article);
        SetModel(O2D200);
    } else if (prefix == "O2D5") {
        Log::instance()->addInternal(LogLevel::INFO, "Camera IFM O2D '%s': 500 series (model %s) recognized", name,
                                     article);
        SetModel(O2D500);
    } else {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s': Unknown camera model %s", name, article);
        // Staying Unknown makes LoopPass go on asking for device information.
        SetModel(Unknown);
    }
}

// Switches the loop to picture mode. Callers make sure that length is at least 1, and must stop
// parsing when this returns false.
bool CameraIFMO2D::BeginPicture(long long length) {
    if (length > static_cast<long long>(MaximumImageSize)) {
        // The bytes already buffered belong to the refused picture and would be searched as text,
        // so they go as well.
        messageLength = 0;
        Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s': Image data too large! %d bytes", name,
                                     static_cast<int>(length));
        imageExpected = 0;
        return false;
    }
    ReserveImageDataBuffer(static_cast<unsigned>(length));
    imageReceived = 0;
    imageExpected = static_cast<unsigned>(length);
    return true;
}

// Works in three stages: results that begin with the start marker, then picture replies found by
// ticket, then device information while the model is unknown. The later stages are reached when no
// start marker is left in the buffer.
void CameraIFMO2D::ParsePartialMessage() {
    for (;;) {
        int const marker = Find(messageBuffer, 0, messageLength, startMarker);
        if (marker < 0) {
            break;
        }
        // Moving the marker to the front lets the match be required at position 0 and makes its
        // length the number of bytes to remove.
        if (marker > 0) {
            std::memmove(messageBuffer, messageBuffer + marker, static_cast<std::size_t>(messageLength - marker));
            messageLength -= marker;
        }
        // The text ends at the first zero byte, so binary picture data behind a header is kept
        // from the expression as far as possible.
        std::size_t const textLength = std::find(messageBuffer, messageBuffer + messageLength, '\0') - messageBuffer;
        std::string const text(messageBuffer, textLength);
        std::smatch match;
        std::regex_search(text, match, ResultExpression());
        bool const announced = match[7].matched && match[8].matched;
        // A result is taken once its end is here: its closing line end or
        // "stop", a picture announcement, or a wait that brought nothing more.
        bool const complete = m_TakeIncomplete || announced || text.find("stop") != std::string::npos ||
                              text.find("\r\n") != std::string::npos || textLength < std::size_t(messageLength) ||
                              messageLength == MessageBufferSize;
        // The expression also matches the beginning of a result that is still arriving, so taking
        // it early would lose fields. Returning leaves the buffer as it is for the next chunk.
        if (!complete || match.empty() || match.position(0) != 0) {
            return;
        }
        if (match[1].matched && match.length(1) > 0) {
            SetProtocolVersion(O2D200);
            bool const target = match[2].length() > 0 && match[3].length() > 0 && match[4].length() > 0 &&
                                match[5].length() > 0 && match[6].length() > 0;
            // "0000startPASS#95#1#2#310#215#-12.5#90" gives x 310, y 215, angle -12.5 and model 2.
            // A PASS without the target block counts as a failure.
            if (match.str(1) == "PASS" && target) {
                SetCameraResultPass(ToInt(match.str(4)), ToInt(match.str(5)), ToAngle(match.str(6)),
                                    ToInt(match.str(3)));
            } else {
                SetCameraResultFail();
            }
        } else if (match[9].matched && match.length(9) > 0) {
            SetProtocolVersion(O2D500);
            // With group 10 equal to "1" and the optional block present, position and angle come
            // from that block. Otherwise groups 12 and 13 give the position, with angle 0. The
            // model is stored as 0 in both cases.
            if (match.str(10) == "1" && match.length(14) > 0 && match.length(15) > 0 && match.length(16) > 0 &&
                match.length(17) > 0) {
                SetCameraResultPass(ToInt(match.str(16)), ToInt(match.str(17)), ToAngle(match.str(15)), 0);
            } else if (match.length(12) > 0 && match.length(13) > 0) {
                SetCameraResultPass(ToInt(match.str(12)), ToInt(match.str(13)), 0.0, 0);
            } else {
                SetCameraResultError();
            }
        } else if (match[19].matched && match.length(19) > 0) {
            SetProtocolVersion(O2D500);
            std::string const models = match.str(19);
            std::smatch entry;
            // The first entry that has coordinates is used and the others are ignored. A list such
            // as "M3#0stop" has none and counts as a failure.
            if (std::regex_search(models, entry, ModelExpression())) {
                DataTypes::Vector3 const position(static_cast<float>(std::strtod(entry.str(2).c_str(), nullptr)),
                                                  static_cast<float>(std::strtod(entry.str(3).c_str(), nullptr)),
                                                  static_cast<float>(std::strtod(entry.str(4).c_str(), nullptr)));
                SetCameraResultPass(position, ToAngle(entry.str(5)), ToInt(entry.str(1)));
            } else {
                SetCameraResultFail();
            }
        } else {
            // A start marker with no recognised content behind it is also reported as no part.
            SetCameraResultFail();
        }
        int const matched = static_cast<int>(match.length(0));
        if (match.str(7) == "BMP") {
            long long const length = std::strtoll(match.str(8).c_str(), nullptr, 10);
            // Nine zeros satisfy the expression, so the length is checked again here.
            if (length < 1) {
                Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s': Could not parse image data length!",
                                             name);
                imageExpected = 0;
                // The announcement is removed so it is not parsed again.
                std::memmove(messageBuffer, messageBuffer + matched, static_cast<std::size_t>(messageLength - matched));
                messageLength -= matched;
                continue;
            }
            if (!BeginPicture(length)) {
                return;
            }
            // The bytes behind the header are copied out first: ConsumePartialImageData may put
            // surplus back into messageBuffer and call this method again, which would overwrite
            // them.
            std::vector<char> rest(messageBuffer + matched, messageBuffer + messageLength);
            messageLength = 0;
            if (!rest.empty()) {
                ConsumePartialImageData(rest.data(), static_cast<int>(rest.size()));
            }
            return;
        }
        std::memmove(messageBuffer, messageBuffer + matched, static_cast<std::size_t>(messageLength - matched));
        messageLength -= matched;
    }

    if (imageEnabled) {
        int from = 0;
        int const ticketLength = static_cast<int>(pictureTicket.size());
        while (messageLength - from >= ticketLength) {
            int const s = Find(messageBuffer, from, messageLength - from, pictureTicket);
            if (s < 0) {
                break;
            }
            // Steps over the four-digit ticket, so each continue below moves the search forward.
            from = s + 4;
            // An 'L' behind the ticket belongs to a length line like the one SendMessage writes,
            // not to the body, so the search goes on to the next ticket.
            if (messageLength <= s + 16 || messageBuffer[s + 4] == '!' || messageBuffer[s + 4] == 'L') {
                continue;
            }
            std::string const digits(messageBuffer + s + 4, 9);
            // The ticket's digits can also occur by chance in other data; nine digits directly
            // behind them are required before a picture is begun.
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                continue;
            }
            long long const length = std::strtoll(digits.c_str(), nullptr, 10);
            if (length <= 0) {
                continue;
            }
            if (!BeginPicture(length)) {
                return;
            }
            // Ticket and length take 4 + 9 characters, so the picture begins at s + 13. As above,
            // the copy is made before the buffer is reused.
            std::vector<char> rest(messageBuffer + s + 13, messageBuffer + messageLength);
            messageLength = 0;
            if (!rest.empty()) {
                ConsumePartialImageData(rest.data(), static_cast<int>(rest.size()));
            }
            return;
        }
    }
    if (cameraModel == Unknown) {
        int from = 0;
        int const ticketLength = static_cast<int>(deviceInfoTicket.size());
        while (messageLength - from >= ticketLength) {
            int const s = Find(messageBuffer, from, messageLength - from, deviceInfoTicket);
            if (s < 0) {
                break;
            }
            from = s + 4;
            // The length test keeps memcmp inside the received bytes, and the name has to follow
            // the ticket directly.
            if (messageLength <= s + 7 || std::memcmp(messageBuffer + s + 4, "IFM", 3) != 0) {
                continue;
            }
            std::string const text(messageBuffer + s + 4, static_cast<std::size_t>(messageLength - s - 4));
            std::smatch info;
            if (std::regex_search(text, info, DeviceInfoExpression()) && info.length(0) > 0 && info.length(1) > 0) {
                RecogniseSeries(info.str(1));
                return;
            }
        }
    }
}

// ---- results ----

DataTypes::Vector3 CameraIFMO2D::ImageToRobot(int x, int y) const {
    // Takes no lock, as its callers already hold m_Mutex. Pixels are counted from the image
    // centre: with a width of 640 and scaleX 0.5, x = 420 becomes (420 - 320) * 0.5 = 50.
    double const centreX = ResolutionX() / 2;
    double const centreY = ResolutionY() / 2;
    DataTypes::Vector3 const point(static_cast<float>((x - centreX) * scaleX),
                                   static_cast<float>((y - centreY) * scaleY), static_cast<float>(zDistance));
    // Needs the matrix from CreateTransferMatrix, which MainLoop builds before it connects.
    return transferMatrix * point;
}

void CameraIFMO2D::SetCameraResultPass(int x, int y, double angle, int model) {
    std::lock_guard lock(m_Mutex);
    // A hold freezes position, angle and validity. The model and the change flag are updated
    // regardless.
    if (!resultHold) {
        targetPosition = coordinateType == RobotCoordinates
                             ? DataTypes::Vector3(static_cast<float>(x), static_cast<float>(y), 0)
                             : ImageToRobot(x, y);
        targetAngle = angle;
        resultValid = true;
    }
    resultChanged = true;
    targetModel = model;
}

void CameraIFMO2D::SetCameraResultPass(DataTypes::Vector3 const& position, double angle, int model) {
    std::lock_guard lock(m_Mutex);
    if (!resultHold) {
        // In image coordinates the position is cut to whole pixels, 120.9 becoming 120, and its z
        // is replaced by zDistance.
        targetPosition = coordinateType == RobotCoordinates
                             ? position
                             : ImageToRobot(static_cast<int>(position.x), static_cast<int>(position.y));
        targetAngle = angle;
        resultValid = true;
    }
    resultChanged = true;
    targetModel = model;
}

void CameraIFMO2D::SetCameraResultFail() {
    std::lock_guard lock(m_Mutex);
    targetModel = -1;
    targetPosition = DataTypes::Vector3(0, 0, 0);
    targetAngle = 0;
    // No part found is a valid answer, marked by model -1. SetCameraResultError differs in that it
    // leaves no valid result at all.
    resultValid = true;
    resultChanged = true;
}

void CameraIFMO2D::SetCameraResultError() {
    {
        // The inner block releases the lock before SetImage is called.
        std::lock_guard lock(m_Mutex);
        targetModel = -1;
        targetPosition = DataTypes::Vector3(0, 0, 0);
        targetAngle = 0;
        resultValid = false;
    }
    imageReceived = 0;
    // Zero takes LoopPass out of picture mode, so the following bytes are parsed as messages
    // again.
    imageExpected = 0;
    SetImage(nullptr);
    resultChanged = true;
}

int CameraIFMO2D::SetImageCoordinate(int x, int y, double angle) {
    // A held result is refused with -1. Otherwise position and angle change, while targetModel
    // keeps its last value.
    if (resultHold) {
        return -1;
    }
    std::lock_guard lock(m_Mutex);
    targetPosition = coordinateType == RobotCoordinates
                         ? DataTypes::Vector3(static_cast<float>(x), static_cast<float>(y), 0)
                         : ImageToRobot(x, y);
    targetAngle = angle;
    resultValid = true;
    return 0;
}

int CameraIFMO2D::SetRobotCoordinate(DataTypes::Vector3 const& position, double angle) {
    if (resultHold) {
        return -1;
    }
    std::lock_guard lock(m_Mutex);
    // Taken as it is, whatever coordinateType says, since the caller already supplies robot
    // coordinates.
    targetPosition = position;
    targetAngle = angle;
    resultValid = true;
    return 0;
}

bool CameraIFMO2D::GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const {
    // After the connection is lost no target is reported, even if the last result is still marked
    // valid.
    if (resultValid && m_Connected) {
        std::lock_guard lock(m_Mutex);
        return ReportTarget(targetPosition, targetAngle, targetModel, position, orientation, model);
    }
    return ReportNoTarget(position, orientation, model);
}

CameraIFMO2D::Result CameraIFMO2D::CurrentResult() const {
    std::lock_guard lock(m_Mutex);
    // Unlike GetTargetPos this ignores the connection and returns the stored fields as one
    // consistent set.
    return Result{resultValid, targetPosition, targetAngle, targetModel};
}

void CameraIFMO2D::CreateTransferMatrix() {
    std::lock_guard lock(m_Mutex);
    transferMatrix = PlacementTransferMatrix(origin, look, up);
    // Set last, so a throw for a zero vector leaves the matrix marked as not built.
    transferMatrixValid = true;
}

// ---- configuration ----

int CameraIFMO2D::Read(tinyxml2::XMLElement const* element) {
    Log::addInfo("Camera IFM O2D: Loading configuration");
    std::lock_guard lock(m_Mutex);
    ReadCommonAttributes(element, *this);
    ReadNetworkAttributes(element, ipAddress, port);
    char const* coordinates = element->Attribute("CoordinateType");
    // The comparison is exact. Other text or a missing attribute selects image coordinates, so
    // this setting does not keep its old value as the scales below do.
    coordinateType = coordinates != nullptr && std::strcmp(coordinates, "RobotCoordinates") == 0 ? RobotCoordinates
                                                                                                 : ImageCoordinates;
    ReadDoubleAttribute(element, "ScaleX", scaleX);
    ReadDoubleAttribute(element, "ScaleY", scaleY);
    ReadPlacementAttributes(element, origin, look, up, zDistance);
    Log::instance()->addInternal(LogLevel::INFO, "Camera IFM O2D '%s': Configuration loaded", name);
    return 0;
}

tinyxml2::XMLElement* CameraIFMO2D::Write(tinyxml2::XMLDocument* document) const {
    std::lock_guard lock(m_Mutex);
    tinyxml2::XMLElement* element = NewCameraElement(document, TYPE_ID, *this);
    WriteNetworkAttributes(element, ipAddress, port);
    element->SetAttribute("CoordinateType",
                          coordinateType == RobotCoordinates ? "RobotCoordinates" : "ImageCoordinates");
    element->SetAttribute("ScaleX", scaleX);
    element->SetAttribute("ScaleY", scaleY);
    WritePlacementAttributes(element, origin, look, up, zDistance);
    return element;
}

std::string CameraIFMO2D::GetOvixConfigString(int cameraCount) const {
    std::lock_guard lock(m_Mutex);
    char line[512];
    // Output beyond 511 characters is cut off. The last field is 1 for robot coordinates and 0 for
    // image coordinates.
    std::snprintf(line, sizeof(line),
                  "CONFIG Camera %d %s %s %s %s %d %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %s %d",
                  cameraCount, TYPE_ID, name.c_str(), active ? "True" : "False", ipAddress.c_str(), port, scaleX,
                  scaleY, origin.x, origin.y, origin.z, look.x, look.y, look.z, up.x, up.y, up.z, zDistance,
                  imageEnabled ? "True" : "False", coordinateType == RobotCoordinates ? 1 : 0);
    return line;
}

void CameraIFMO2D::PrintConfig() const {
    std::ostringstream first;
    first << "Camera IFM O2D '" << name << "': Active=" << (active ? "true" : "false") << ", IP=" << ipAddress
          << ", Port=" << port << ", Image enabled=" << (imageEnabled ? "true" : "false");
    Log::addInfo(first.str());
    std::ostringstream second;
    second << "Camera IFM O2D '" << name << "': ";
    // Scale and placement are not applied to sensor results in robot coordinates, so they are not
    // printed.
    if (coordinateType == RobotCoordinates) {
        second << "RobotCoordinates";
    } else {
        second << "Scale x=" << scaleX << " y=" << scaleY << ", Origin=" << origin.ToString()
               << ", Look=" << look.ToString() << ", Up=" << up.ToString() << ", ZDistance=" << zDistance;
    }
    Log::addInfo(second.str());
}

// ---- pictures ----

void CameraIFMO2D::ReserveImageDataBuffer(unsigned size) {
    // The buffer does not shrink: after a picture of 30000 bytes one of 20000 reuses it, and
    // imageCapacity stays 30000.
    if (!imageBuffer.empty() && imageCapacity >= size) {
        return;
    }
    imageBuffer.assign(size, 0);
    imageCapacity = size;
}

void CameraIFMO2D::DiscardImageData() {
    imageReceived = 0;
    imageExpected = 0;
    SetImage(nullptr);
}

// Appends to the current picture. The caller's bytes are changed if the chunk reaches beyond the
// picture's end.
void CameraIFMO2D::ConsumePartialImageData(char* bytes, int count) {
    if (imageBuffer.empty()) {
        DiscardImageData();
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "Camera IFM O2D '%s': Bug: Image buffer not initialized, discarding image", name);
        return;
    }
    if (imageReceived >= imageCapacity) {
        DiscardImageData();
        Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s': Buffer overflow 3", name);
        return;
    }
    unsigned const wanted = imageExpected > imageReceived ? imageExpected - imageReceived : 0;
    // Limits the copy to the missing bytes, so it stays inside what BeginPicture reserved. With
    // 19950 of 20000 stored, a chunk of 128 gives n = 50 and leaves 78 for the message parser.
    unsigned const n = std::min(wanted, static_cast<unsigned>(std::max(count, 0)));
    std::memcpy(imageBuffer.data() + imageReceived, bytes, n);
    imageReceived += n;
    if (imageReceived == imageExpected) {
        // Must come before the surplus is parsed, because that may begin another picture and
        // overwrite the image buffer.
        AcceptImageData();
        int const left = count - static_cast<int>(n);
        if (left > 0) {
            std::memmove(bytes, bytes + n, static_cast<std::size_t>(left));
            ConsumePartialMessage(bytes, left);
            ParsePartialMessage();
        }
    } else if (imageReceived > imageExpected) {
        DiscardImageData();
        Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s': Buffer overflow 2", name);
    }
}

void CameraIFMO2D::AcceptImageData() {
    unsigned const length = imageExpected;
    // Both counters are reset before decoding, so the loop returns to message mode even if the
    // picture is unusable or an exception leaves this method.
    imageExpected = 0;
    imageReceived = 0;
    auto const* data = reinterpret_cast<unsigned char const*>(imageBuffer.data());
    try {
        // Looks for a file signature at offsets 0 to 127, which allows for some bytes in front of
        // the picture.
        for (unsigned k = 0;; ++k) {
            if (k + 1 >= length) {
                Log::instance()->addInternal(
                    LogLevel::ERROR, "Camera IFM O2D '%s': Got image data but could not recognize format", name);
                return;
            }
            // Only bytes that arrived are looked at.
            if (k + 2 < length && data[k] == 'B' && data[k + 1] == 'M' && data[k + 2] == '6') {
                // In a BMP file the letters are followed by the file size, lowest byte first. The
                // '6' is 0x36, so the size has to end in that byte, as 308278 (0x4B436) does.
                SetImage(std::make_shared<Imaging::ImageBitmap8BppIndexed>(data + k, length - k));
                return;
            }
            // 0xFF 0xD8 is the start-of-image marker of a JPEG file.
            if (data[k] == 0xFF && data[k + 1] == 0xD8) {
                SetImage(std::make_shared<Imaging::ImageJPEG>(data + k, length - k));
                return;
            }
            if (k >= 127) {
                return;
            }
        }
    } catch (std::invalid_argument const& error) {
        Log::instance()->addInternal(LogLevel::ERROR, "Camera IFM O2D '%s': parsing image failed: %s", name,
                                     std::string(error.what()));
    } catch (std::exception const& error) {
        // An invalid_argument is just logged and the connection stays. Other errors travel up to
        // MainLoop, which logs them and connects again.
        throw std::runtime_error(error.what());
    }
}

} // namespace Tarvik::Camera
