// The web interface and the telnet console on both address families: one
// socket answers clients over IPv6 and IPv4, and a login locked out for an
// IPv4 client seen through that socket (::ffff:a.b.c.d) does not lock out
// an IPv6 client.
#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <sstream>
#include <string>

#include "chart_support.hpp"
#include "support/telnet_cliente.hpp"
#include "support/ups_rig.hpp"

namespace {

using namespace std::chrono_literals;

int status(const std::string& host, const std::string& uri, const std::string& credenciais = "") {
    return qeltest::http_get(uri, 2001, credenciais, host).status;
}

TEST(DualStack, TheWebAnswersOverBothFamiliesAndTheirLoginsAreApart) {
    qeltest::UpsRig rig;
    rig.start_server("[autentic]\nreq = Y\n[login]\nfalhas = 2\nbloqueio = 300\n");
    ASSERT_TRUE(qeltest::wait_for([] {
        try {
            return status("127.0.0.1", "/metrics") == 401;
        } catch (const std::exception&) {
            return false;
        }
    }, 20s)) << rig.server_err();
    EXPECT_EQ(status("::1", "/metrics"), 401);
    EXPECT_EQ(status("::1", "/metrics", "admin:tulpo"), 200);
    EXPECT_EQ(status("127.0.0.1", "/metrics", "admin:tulpo"), 200);

    // Two wrong passwords lock 127.0.0.1 out, right one included...
    EXPECT_EQ(status("127.0.0.1", "/metrics", "admin:errada"), 401);
    EXPECT_EQ(status("127.0.0.1", "/metrics", "admin:errada"), 401);
    EXPECT_EQ(status("127.0.0.1", "/metrics", "admin:tulpo"), 401);
    // ...and not the IPv6 loopback: the IPv4 client was counted as itself,
    // not as a member of the ::ffff:0:0/96 block.
    EXPECT_EQ(status("::1", "/metrics", "admin:tulpo"), 200);
}

TEST(DualStack, TheConsoleGreetsOverBothFamilies) {
    qeltest::UpsRig rig;
    rig.start_server();
    // One session at a time: the IPv4 one ends before the IPv6 one starts.
    {
        qeltest::ConexaoTelnet v4(2000, 20s);
        EXPECT_TRUE(v4.negociar("Monitor de no-breaks QEL")) << v4.resto() << rig.server_err();
        EXPECT_TRUE(v4.ate("Usuario: ")) << v4.resto();
    }
    qeltest::ConexaoTelnet v6("::1", 2000, 20s);
    EXPECT_TRUE(v6.negociar("Monitor de no-breaks QEL")) << v6.resto() << rig.server_err();
    EXPECT_TRUE(v6.ate("Usuario: ")) << v6.resto();
}

} // namespace
