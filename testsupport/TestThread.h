#pragma once
// A thread of a test whose exception (a test client's failed send, say)
// fails the test with the thread's name, instead of ending the whole test
// binary through std::terminate. Joined when it goes out of scope.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace Tarvik::Test {

class TestThread {
public:
    TestThread(std::string name, std::function<void()> body)
        : m_Thread([name = std::move(name), body = std::move(body)] {
              try {
                  body();
              } catch (std::exception const& e) {
                  ADD_FAILURE() << name << ": " << e.what();
              } catch (...) {
                  ADD_FAILURE() << name << ": an exception";
              }
          }) {}
    ~TestThread() { Join(); }
    TestThread(TestThread const&) = delete;
    TestThread& operator=(TestThread const&) = delete;
    TestThread(TestThread&&) = default;

    void Join() {
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

private:
    std::thread m_Thread;
};

} // namespace Tarvik::Test
