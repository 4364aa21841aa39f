// A GoogleTest fixture whose suite shares one JackServer (see jack_server.hpp):
//
//   class MixerOnJack : public vorlane::test::JackTest {};
//   TEST_F(MixerOnJack, Plays) { PortAudioBackend backend; ... server().name() ... }
//
// A suite that wants another server shape declares its own SetUpTestSuite:
//   static void SetUpTestSuite() { start_server({.loopback_channels = 8}); }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/jack_server.hpp"

namespace vorlane::test {

class JackTest : public testing::Test {
protected:
    static void SetUpTestSuite() { start_server({}); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_NE(server_, nullptr) << start_error_; }

    static void start_server(JackServer::Options options) {
        auto started = JackServer::start(options);
        if (started) {
            server_ = std::move(*started);
        } else {
            start_error_ = started.error();
        }
    }
    static JackServer& server() { return *server_; }

private:
    static inline std::unique_ptr<JackServer> server_;
    static inline std::string start_error_;
};

}  // namespace vorlane::test
