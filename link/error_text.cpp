#include "link/error_text.h"

#include <cstring>
#include <map>

namespace veltra {
namespace {

const std::map<int, const char*>& Texts() {
  static const std::map<int, const char*> texts = {
      {20000, "程序退出"},
      {20001, "BIO_new_socket()调用失败，无法建立连接"},
      {20002, "BIO_new_ssl()调用失败，无法建立连接"},
      {20003, "与服务器握手失败，无法建立连接"},
      {10004, "操作被中断"},
      {10009, "套接字句柄无效"},
      {10013, "没有访问该套接字的权限"},
      {10014, "参数地址无效"},
      {10022, "参数无效"},
      {10024, "打开的套接字太多"},
      {10035, "操作暂时无法完成"},
      {10036, "操作正在进行中"},
      {10037, "操作已在进行中"},
      {10038, "对象不是套接字"},
      {10039, "需要目标地址"},
      {10040, "消息太长"},
      {10041, "协议类型不适用于该套接字"},
      {10042, "套接字选项无效"},
      {10043, "不支持该协议"},
      {10044, "不支持该套接字类型"},
      {10045, "不支持该操作"},
      {10046, "不支持该协议族"},
      {10047, "不支持该地址族"},
      {10048, "地址已被使用"},
      {10049, "请求的地址无效"},
      {10050, "网络已断开"},
      {10051, "网络不可达"},
      {10052, "网络连接已重置"},
      {10053, "连接被本机中止"},
      {10054, "连接被对方重置"},
      {10055, "缓冲区空间不足"},
      {10056, "套接字已经连接"},
      {10057, "套接字没有连接"},
      {10058, "套接字已经关闭"},
      {10059, "引用太多"},
      {10060, "连接超时，对方没有响应"},
      {10061, "连接被服务器拒绝"},
      {10062, "符号链接层次太多"},
      {10063, "名称太长"},
      {10064, "对方主机已关闭"},
      {10065, "主机不可达"},
      {10066, "目录不是空的"},
      {10068, "用户太多"},
      {10069, "超出磁盘配额"},
      {10070, "文件句柄已失效"},
      {10071, "对象在远程"},
  };
  return texts;
}

}  // namespace

std::string ErrorText(int code) {
  const auto& texts = Texts();
  const auto found = texts.find(code);
  if (found != texts.end()) return found->second;
  // Below the socket numbers: a system error number the link passed on as it was.
  if (code > 0 && code < 10000) {
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);
  }
  return "未知错误(" + std::to_string(code) + ")";
}

}  // namespace veltra
