// Minimal logger until the writers land: console only.
#include "foundation/Log.h"

#include <iostream>

namespace Tarvik {

namespace Logging {

std::string LogLevelToString(LogLevel level) {
    switch (level) {
    case LogLevel::DEBUG: return "DEBUG";
    case LogLevel::APP_INFO: return "APP_INFO";
    case LogLevel::APP_ERROR: return "APP_ERROR";
    case LogLevel::INFO: return "INFO";
    case LogLevel::WARN: return "WARN";
    case LogLevel::ERROR: return "ERROR";
    case LogLevel::FATAL: return "FATAL";
    }
    return "UNKNOWN";
}

} // namespace Logging

Log::Log() : m_StartTime(std::chrono::steady_clock::now()) {}

Log::Log(std::vector<std::shared_ptr<Logging::ILogWriter>> writers, std::shared_ptr<Logging::OvixLogWriter> ovixWriter)
    : m_Writers(std::move(writers)), m_StartTime(std::chrono::steady_clock::now()),
      m_OvixLogWriter(std::move(ovixWriter)) {}

Log* Log::instance() {
    static Log s_Instance;
    return &s_Instance;
}

void Log::addInternal(LogLevel level, std::string const& text) {
    if (m_MinimumLevel > level) {
        return;
    }
    auto& out = (level == LogLevel::ERROR || level == LogLevel::FATAL) ? std::cerr : std::cout;
    out << Logging::LogLevelToString(level) << ":\t" << text << std::endl;
}

void Log::addDebug(std::string const& text) { instance()->addInternal(LogLevel::DEBUG, text); }
void Log::addInfo(std::string const& text) { instance()->addInternal(LogLevel::INFO, text); }
void Log::addWarn(std::string const& text) { instance()->addInternal(LogLevel::WARN, text); }
void Log::addError(std::string const& text) { instance()->addInternal(LogLevel::ERROR, text); }
void Log::addFatal(std::string const& text) { instance()->addInternal(LogLevel::FATAL, text); }
void Log::addSeparatorInfo(std::string const& text) { instance()->addInternal(LogLevel::INFO, text); }
std::string Log::GetLogFileTime() { return "n/a"; }

} // namespace Tarvik
