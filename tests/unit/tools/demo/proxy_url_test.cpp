// The demo's --proxy URLs: what they fill in, and the ones refused before any
// socket exists (only loopback proxies; credentials that fit the record).
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tools/demo/proxy_url.h"

namespace {

TEST(ProxyUrl, LoopbackProxiesFillTheirBlock) {
  proxycfg cfg;
  std::string error;
  ASSERT_TRUE(cn::tool::demo::ParseProxyUrl("socks4://127.0.0.1:1080", &cfg, &error)) << error;
  EXPECT_EQ(PROXY_TYPE_SOCKS4, cfg.type);
  EXPECT_EQ(cn::platform::DottedToAddress("127.0.0.1"), cfg.socks4.ip);
  EXPECT_EQ(1080, cfg.socks4.port);

  ASSERT_TRUE(cn::tool::demo::ParseProxyUrl("socks5://alice:s%40cret@localhost:1081/", &cfg, &error)) << error;
  EXPECT_EQ(PROXY_TYPE_SOCKS5, cfg.type);
  EXPECT_EQ(cn::platform::DottedToAddress("127.0.0.1"), cfg.socks5.ip);
  EXPECT_EQ(1081, cfg.socks5.port);
  EXPECT_STREQ("alice", cfg.socks5.user);
  EXPECT_STREQ("s@cret", cfg.socks5.password);

  ASSERT_TRUE(cn::tool::demo::ParseProxyUrl("http://CORP\\bob:pw@127.0.0.2:3128", &cfg, &error)) << error;
  EXPECT_EQ(PROXY_TYPE_HTTP, cfg.type);
  EXPECT_EQ(cn::platform::DottedToAddress("127.0.0.2"), cfg.tunnel.ip);
  EXPECT_STREQ("CORP", cfg.tunnel.domain);
  EXPECT_STREQ("bob", cfg.tunnel.user);
  EXPECT_STREQ("pw", cfg.tunnel.password);
}

TEST(ProxyUrl, RefusesWhatTheDemoMustNotReachOrCannotHold) {
  const std::string longName(256, 'u');
  const struct {
    std::string url;
    const char* why;  // a word of the reason
  } cases[] = {
      {"socks5://10.1.2.3:1080", "loopback"},
      {"socks5://128.0.0.1:1080", "loopback"},
      {"socks5://127.0.0.1.example.com:1080", "loopback"},
      {"http://u:p@192.168.1.1:3128", "loopback"},
      {"gopher://127.0.0.1:70", "scheme"},
      {"socks5://127.0.0.1:0", "port"},
      {"socks5://127.0.0.1:65536", "port"},
      {"socks5://127.0.0.1", "HOST:PORT"},
      {"127.0.0.1:1080", "socks5://"},
      {"socks4://u:p@127.0.0.1:1080", "socks4"},
      {"socks5://D\\u:p@127.0.0.1:1080", "domain"},
      {"socks5://:p@127.0.0.1:1080", "empty user"},
      {"socks5://u%4:p@127.0.0.1:1080", "escape"},
      {"socks5://" + longName + ":p@127.0.0.1:1080", "256"},
      {"socks5://u:a%00b@127.0.0.1:1080", "256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    proxycfg cfg;
    std::string error;
    EXPECT_FALSE(cn::tool::demo::ParseProxyUrl(c.url, &cfg, &error));
    EXPECT_NE(std::string::npos, error.find(c.why)) << error;
  }
}

TEST(ProxyUrl, MaskHidesThePasswordOnly) {
  EXPECT_EQ("socks5://alice:***@127.0.0.1:1080", cn::tool::demo::MaskProxyUrl("socks5://alice:secret@127.0.0.1:1080"));
  EXPECT_EQ("http://CORP\\bob:***@127.0.0.1:3128",
            cn::tool::demo::MaskProxyUrl("http://CORP\\bob:p@ss@127.0.0.1:3128"));
  EXPECT_EQ("socks4://127.0.0.1:1080", cn::tool::demo::MaskProxyUrl("socks4://127.0.0.1:1080"));
}

}  // namespace
