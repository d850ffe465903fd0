#include "link/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "net/socket_error_codes.h"

namespace veltra {
namespace {

TEST(ErrorTextTest, LinkCodesAndSocketErrorsHaveTextsOfTheirOwn) {
  EXPECT_EQ(ErrorText(SocketError{20000}), "程序退出");
  EXPECT_EQ(ErrorText(SocketError{20001}), "BIO_new_socket()调用失败，无法建立连接");
  EXPECT_EQ(ErrorText(SocketError{20002}), "BIO_new_ssl()调用失败，无法建立连接");
  EXPECT_EQ(ErrorText(SocketError{20003}), "与服务器握手失败，无法建立连接");
  std::set<std::string> texts;
  for (const int code : {10014, 10037, 10038, 10049, 10051, 10053, 10054, 10057, 10060, 10061, 10065}) {
    EXPECT_TRUE(texts.insert(ErrorText(SocketError{code})).second) << code;
  }
  EXPECT_EQ(ErrorText(SocketError{12345}), "未知错误(12345)");
}

TEST(ErrorTextTest, EverySocketErrorTheLinkReportsHasAText) {
  for (int error = 1; error < 200; ++error) {
    const int code = ErrorNumber(SocketErrorFromErrno(error));
    if (code < 10000) continue;
    EXPECT_EQ(ErrorText(SocketErrorFromErrno(error)).find("未知错误"), std::string::npos) << "errno " << error << " -> " << code;
  }
  EXPECT_NE(ErrorText(SocketError{EIO}).find("error"), std::string::npos) << "a system number keeps the system's text";
}

}  // namespace
}  // namespace veltra
