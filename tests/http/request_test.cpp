#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http/request.h"
#include "http/session.h"
#include "printable.h"

namespace {

struct Base64Case {
  const char* text;
  const char* encoded;
};

void PrintTo(const Base64Case& c, std::ostream* os) { *os << '"' << Printable(c.text) << '"'; }

class Base64Test : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, Encodes) {
  const Base64Case& c = GetParam();
  std::string out = "leftover";
  EXPECT_EQ(Base64Encode(c.text, out), static_cast<std::int32_t>(std::string(c.encoded).size()));
  EXPECT_EQ(out, c.encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Test,
    testing::Values(
        // RFC 4648, section 10.
        Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="}, Base64Case{"foo", "Zm9v"},
        Base64Case{"foob", "Zm9vYg=="}, Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"},
        // Bytes above 127 are bytes, not negative chars.
        Base64Case{"\xff\xfe\xfd", "//79"}, Base64Case{"\x80", "gA=="},
        // Only up to the first zero byte.
        Base64Case{"ab\0cd", "YWI="}, Base64Case{":", "Og=="}));

TEST(Base64, NullTextGivesEmpty) {
  std::string out = "leftover";
  EXPECT_EQ(Base64Encode(nullptr, out), 0);
  EXPECT_EQ(out, "");
}

TEST(Base64, LongTextHasNoLineBreaks) {
  std::string text, expected;
  for (int i = 0; i < 100; ++i) {
    text += "foobar";
    expected += "Zm9vYmFy";
  }
  std::string out;
  EXPECT_EQ(Base64Encode(text.c_str(), out), 800);
  EXPECT_EQ(out, expected);
}

struct RequestCase {
  const char* name;
  std::function<void(CHttpDownload&)> setup;
  std::string request;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ComposeRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(ComposeRequestTest, BytesOnTheWire) {
  CHttpDownload session;
  session.m_strUrl = "http://srv/update.ini";
  session.m_strHost = "srv";
  session.m_strObject = "/update.ini";
  GetParam().setup(session);
  EXPECT_EQ(ComposeRequest(session), GetParam().request);
}

// The fixed frame around the lines that vary.
std::string Expected(const std::string& target, const std::string& credentials = "",
                     const std::string& agent = "HttpDownload/2.0", const std::string& referer = "") {
  return "GET " + target + " HTTP/1.1\r\n" + credentials +
         "Host: srv\r\n"
         "Accept: */*\r\n"
         "Pragma: no-cache\r\n"
         "Cache-Control: no-cache\r\n"
         "User-Agent: " +
         agent + "\r\n" + referer +
         "Connection: close\r\n"
         "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ComposeRequestTest,
    testing::Values(
        RequestCase{"Direct", [](CHttpDownload&) {},
                    "GET /update.ini HTTP/1.1\r\n"
                    "Host: srv\r\n"
                    "Accept: */*\r\n"
                    "Pragma: no-cache\r\n"
                    "Cache-Control: no-cache\r\n"
                    "User-Agent: HttpDownload/2.0\r\n"
                    "Connection: close\r\n"
                    "\r\n"},
        RequestCase{"PortNeverInHost",
                    [](CHttpDownload& s) {
                      s.m_strUrl = "http://srv:8080/update.ini";
                      s.m_nPort = 8080;
                    },
                    Expected("/update.ini")},
        RequestCase{"HttpProxy",
                    [](CHttpDownload& s) {
                      s.m_nProxyType = PROXY_HTTP;
                      s.m_strProxyHost = "127.0.0.1";
                      s.m_nProxyPort = 3128;
                    },
                    Expected("http://srv/update.ini")},
        RequestCase{"HttpProxyWithCredentials",
                    [](CHttpDownload& s) {
                      s.m_nProxyType = PROXY_HTTP;
                      s.m_bProxyAuth = TRUE;
                      s.m_strProxyUserName = "proxyuser";
                      s.m_strProxyPassword = "proxypass";
                      s.m_bAuth = TRUE;
                      s.m_strUserName = "alice";
                      s.m_strPassword = "s3cret";
                    },
                    Expected("http://srv/update.ini",
                             "Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cGFzcw==\r\n"
                             "Authorization: Basic YWxpY2U6czNjcmV0\r\n")},
        RequestCase{"ProxyCredentialsOnlyWhenAsked",
                    [](CHttpDownload& s) {
                      s.m_nProxyType = PROXY_HTTP;
                      s.m_strProxyUserName = "proxyuser";
                      s.m_strProxyPassword = "proxypass";
                    },
                    Expected("http://srv/update.ini")},
        RequestCase{"SocksProxyKeepsCredentialsOut",
                    [](CHttpDownload& s) {
                      s.m_nProxyType = PROXY_SOCKS5;
                      s.m_bProxyAuth = TRUE;
                      s.m_strProxyUserName = "proxyuser";
                      s.m_strProxyPassword = "proxypass";
                    },
                    Expected("/update.ini")},
        RequestCase{"AuthWithEmptyPassword",
                    [](CHttpDownload& s) {
                      s.m_bAuth = TRUE;
                      s.m_strUserName = "user";
                    },
                    Expected("/update.ini", "Authorization: Basic dXNlcjo=\r\n")},
        RequestCase{"AuthWithNoCredentials", [](CHttpDownload& s) { s.m_bAuth = TRUE; },
                    Expected("/update.ini", "Authorization: Basic Og==\r\n")},
        RequestCase{"CredentialsOnlyWhenAsked",
                    [](CHttpDownload& s) {
                      s.m_strUserName = "alice";
                      s.m_strPassword = "s3cret";
                    },
                    Expected("/update.ini")},
        RequestCase{"Referer", [](CHttpDownload& s) { s.m_strReferer = "http://old/place?a=b"; },
                    Expected("/update.ini", "", "HttpDownload/2.0", "Referer: http://old/place?a=b\r\n")},
        RequestCase{"EmptyUserAgentStillSent", [](CHttpDownload& s) { s.m_strUserAgent.clear(); },
                    Expected("/update.ini", "", "")}),
    [](const testing::TestParamInfo<RequestCase>& param) { return std::string(param.param.name); });

}  // namespace
