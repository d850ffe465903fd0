#include "log/line_priority.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

struct Case {
  const char* line;
  LinePriority priority;
};

// Lines as the station logs them, stamped as the info panel shows them.
TEST(LinePriorityTest, TheStationsLines) {
  const Case cases[] = {
      {"08:00:00  欢迎使用Veltra系统 (20070816)", LinePriority::Info},
      {"08:00:01  正在以小站号 4711 连接地面服务器 127.0.0.1，等待服务器响应", LinePriority::Info},
      {"08:00:01  文件REPORT.TXT接收完毕!", LinePriority::Info},
      {"08:00:01  旧文件'../log/NOVAR0101.log' 被删除!", LinePriority::Info},
      {"08:00:01  上午不能上传", LinePriority::Info},
      {"08:00:01  谢谢使用Mordane公司Veltra系统..再见!", LinePriority::Info},
      // Faults the station gets over by itself, and the link's.
      {"08:00:02  小站端与服务器连接失败，ErrorNo:111（Connection refused） 重试...", LinePriority::Warning},
      {"08:00:02  通信状态出错，系统将自动与服务器重新建立连接，请稍候...", LinePriority::Warning},
      {"08:00:02  连接断开：主站服务器断开连接", LinePriority::Warning},
      {"08:00:02  与服务器的连接超时30000毫秒，连接断开", LinePriority::Warning},
      {"08:00:02  文件A.TXT接收超时!稍候系统将重新申请。", LinePriority::Warning},
      {"08:00:02  收到一个错误的数据包，校验值为0x1,\t应为0x2,已丢弃!", LinePriority::Warning},
      {"08:00:02  加密表文件../cfg/cipher-table无效(行3)，继续使用内置加密表!", LinePriority::Warning},
      {"08:00:02  收到未知类型的包，类型为 99 ！", LinePriority::Warning},
      {"08:00:02  警告：未检查服务器证书是否属于主站（MasterCertCheck=0）", LinePriority::Warning},
      {"08:00:02  您使用的通信程序不是最新版本，请及时升级", LinePriority::Warning},
      {"08:00:02  日志文件恢复写入，此前有3行未能写入!", LinePriority::Warning},
      {"08:00:02  EKey不支持PSS签名，与服务器的连接使用TLS 1.2和PKCS#1签名", LinePriority::Warning},
      // Faults that need the operator.
      {"08:00:03  与服务器握手失败", LinePriority::Error},
      {"08:00:03  服务器证书与所连接的地址不符：连接的是1.2.3.4，证书中的名称为x，拒绝连接", LinePriority::Error},
      {"08:00:03  找不到服务器证书签发者的证书，验证服务器证书失败（20, unable）", LinePriority::Error},
      {"08:00:03  写文件 A.TXT 失败!", LinePriority::Error},
      {"08:00:03  文件B.TXT不存在", LinePriority::Error},
      {"08:00:03  EKey已拔出或损坏，程序无法继续运行！请检查EKey并重启程序！", LinePriority::Error},
      {"08:00:03  用户取消证书选择，退出！", LinePriority::Error},
      {"08:00:03  没有配置任何服务器，无法建立连接，系统退出！", LinePriority::Error},
      {"08:00:03  时区设置不对!", LinePriority::Error},
      {"08:00:03  gzwrite failed, strerr=No space left on device", LinePriority::Error},
      {"08:00:03  could not delete,please restar!", LinePriority::Error},
      {"无法打开日志文件!", LinePriority::Error},
  };
  for (const Case& c : cases) EXPECT_EQ(PriorityOfLine(c.line), c.priority) << c.line;
}

// A box's style and its text: the graver of the two.
TEST(LinePriorityTest, MessageBoxes) {
  EXPECT_EQ(PriorityOfBox("EKey密码错误", BoxStyle::Error), LinePriority::Error);
  EXPECT_EQ(PriorityOfBox("这是最后一次输入尝试！", BoxStyle::Warning), LinePriority::Warning);
  EXPECT_EQ(PriorityOfBox("数据初始化失败！系统无法正常运行", BoxStyle::Information), LinePriority::Error);
  EXPECT_EQ(PriorityOfBox("系统维护通知", BoxStyle::Information), LinePriority::Info);
  EXPECT_EQ(PriorityOfBox("系统维护通知", BoxStyle::Error), LinePriority::Error);
  EXPECT_EQ(PriorityOfBox(" 您肯定需要退出Veltra系统吗？", BoxStyle::QuestionOkCancel), LinePriority::Info);
}

}  // namespace
}  // namespace veltra
