// Program lookup along PATH (cached), environment and path helpers, and the
// timing functions of the process runner.
#include "foundation/Subprocess.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>

namespace subprocess {

namespace {

std::mutex& cache_mutex() {
    static std::mutex s_Mutex;
    return s_Mutex;
}

// Program name -> path found along PATH.
EnvMap& program_cache() {
    static EnvMap s_Cache;
    return s_Cache;
}

std::vector<std::string> split_path_list(std::string const& list) {
    std::vector<std::string> entries;
    std::string::size_type begin = 0;
    while (begin <= list.size()) {
        std::string::size_type end = list.find(kPathDelimiter, begin);
        if (end == std::string::npos) {
            end = list.size();
        }
        // An empty entry would stand for the working directory; it is skipped.
        if (end > begin) {
            entries.push_back(list.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return entries;
}

bool starts_with(std::string const& text, char const* prefix) { return text.rfind(prefix, 0) == 0; }

// Backslashes become slashes; a run of slashes at the end is cut to one.
std::string clean_path(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    while (path.size() >= 2 && path[path.size() - 1] == '/' && path[path.size() - 2] == '/') {
        path.pop_back();
    }
    return path;
}

std::string join_path(std::string parent, std::string child) {
    parent = clean_path(std::move(parent));
    child = clean_path(std::move(child));
    if (child.empty() || child == ".") {
        return parent;
    }
    while (starts_with(child, "./")) {
        child.erase(0, 2);
    }
    bool const parentSlash = !parent.empty() && parent.back() == '/';
    bool const childSlash = !child.empty() && child.front() == '/';
    if (parentSlash && childSlash) {
        return parent + child.substr(1);
    }
    if (!parentSlash && !childSlash) {
        return parent + "/" + child;
    }
    return parent + child;
}

// A "python" that reports major version 3 ("Python 3.11.2").
bool is_python3(std::string const& candidate) {
    try {
        RunOptions options;
        options.cout = PipeOption::pipe;
        options.cerr = PipeOption::cout;
        CompletedProcess const completed = run({candidate, "--version"}, options);
        std::string const& text = completed.cout;
        if (text.size() < 2) {
            return false;
        }
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (std::isdigit(static_cast<unsigned char>(text[i]))) {
                return text[i] == '3' && text[i + 1] == '.';
            }
        }
    } catch (std::exception const&) {
    }
    return false;
}

} // namespace

std::string try_exe(std::string const& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

std::string find_program_in_path(std::string const& name) {
    std::lock_guard<std::mutex> lock(cache_mutex());
    if (name.empty()) {
        return {};
    }
    if (name.size() >= 2 && (starts_with(name, "/") || starts_with(name, "./")) && !try_exe(name).empty()) {
        return abspath(name);
    }
    EnvMap& cache = program_cache();
    auto const cached = cache.find(name);
    if (cached != cache.end()) {
        return cached->second;
    }
    for (std::string const& entry : split_path_list(getenv("PATH"))) {
        std::string const candidate = try_exe(entry + "/" + name);
        if (!candidate.empty()) {
            cache[name] = candidate;
            return candidate;
        }
    }
    return {};
}

std::string find_program(std::string const& name) {
    std::string found = find_program_in_path(name);
    if (name != "python3" || !found.empty()) {
        return found;
    }
    // Some systems ship Python 3 only as "python". The probe starts a
    // process, which takes the cache lock itself, so it runs outside it.
    for (std::string const& entry : split_path_list(getenv("PATH"))) {
        std::string const candidate = try_exe(entry + "/python");
        if (!candidate.empty() && is_python3(candidate)) {
            return candidate;
        }
    }
    return {};
}

void find_program_clear_cache() {
    std::lock_guard<std::mutex> lock(cache_mutex());
    program_cache().clear();
}

std::string getenv(std::string const& name) {
    char const* value = std::getenv(name.c_str());
    return value != nullptr ? std::string(value) : std::string();
}

std::string getcwd() { return std::filesystem::current_path().string(); }

void setcwd(std::string const& dir) { std::filesystem::current_path(dir); }

std::string abspath(std::string path, std::string relativeTo) {
    path = clean_path(std::move(path));
    if (starts_with(path, "/")) {
        return path;
    }
    if (relativeTo.empty()) {
        relativeTo = getcwd();
    } else if (!starts_with(clean_path(relativeTo), "/")) {
        relativeTo = join_path(getcwd(), relativeTo);
    }
    return join_path(relativeTo, path);
}

std::string escape_shell_arg(std::string const& arg) {
    bool plain = true;
    for (char const c : arg) {
        bool const allowed =
            std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' || c == '_' || c == '+';
        if (!allowed || static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return arg;
    }
    std::string result = "\"";
    for (char const c : arg) {
        if (c == '\\' || c == '"') {
            result += '\\';
        }
        result += c;
    }
    result += '"';
    return result;
}

namespace {

constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> g_StartNs{kUnset}; // steady clock at first use, ns
std::atomic<double> g_LastSeconds{0.0};      // largest value handed out, s

} // namespace

double monotonic_seconds() {
    std::int64_t const now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t expected = kUnset;
    g_StartNs.compare_exchange_strong(expected, now);
    double const value = static_cast<double>(now - g_StartNs.load()) / 1e9;
    double last = g_LastSeconds.load();
    while (value > last) {
        if (g_LastSeconds.compare_exchange_weak(last, value)) {
            return value;
        }
    }
    return last;
}

double sleep_seconds(double seconds) {
    if (seconds <= 0) {
        return 0;
    }
    double const start = monotonic_seconds();
    auto const whole = static_cast<time_t>(seconds);
    timespec request{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
    return monotonic_seconds() - start;
}

} // namespace subprocess
