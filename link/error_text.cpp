#include "link/error_text.h"

#include <cstring>
#include <map>

namespace veltra {
namespace {

using enum SocketError;

// The map is built on the first call and then shared. The language makes that first construction
// safe between threads, and nothing changes the map afterwards.
const std::map<SocketError, const char*>& Texts() {
  static const std::map<SocketError, const char*> texts = {
      {EndRequested, "程序退出"},
      {SocketBioFailed, "BIO_new_socket()调用失败，无法建立连接"},
      {SslBioFailed, "BIO_new_ssl()调用失败，无法建立连接"},
      {HandshakeFailed, "与服务器握手失败，无法建立连接"},
      {Interrupted, "操作被中断"},
      {BadDescriptor, "套接字句柄无效"},
      {AccessDenied, "没有访问该套接字的权限"},
      {BadAddress, "参数地址无效"},
      {InvalidArgument, "参数无效"},
      {TooManyOpenFiles, "打开的套接字太多"},
      {WouldBlock, "操作暂时无法完成"},
      {InProgress, "操作正在进行中"},
      {AlreadyInProgress, "操作已在进行中"},
      {NotASocket, "对象不是套接字"},
      {DestinationRequired, "需要目标地址"},
      {MessageTooLong, "消息太长"},
      {WrongProtocolType, "协议类型不适用于该套接字"},
      {BadProtocolOption, "套接字选项无效"},
      {ProtocolNotSupported, "不支持该协议"},
      {SocketTypeNotSupported, "不支持该套接字类型"},
      {OperationNotSupported, "不支持该操作"},
      {ProtocolFamilyNotSupported, "不支持该协议族"},
      {AddressFamilyNotSupported, "不支持该地址族"},
      {AddressInUse, "地址已被使用"},
      {AddressNotAvailable, "请求的地址无效"},
      {NetworkDown, "网络已断开"},
      {NetworkUnreachable, "网络不可达"},
      {NetworkReset, "网络连接已重置"},
      {ConnectionAborted, "连接被本机中止"},
      {ConnectionReset, "连接被对方重置"},
      {NoBufferSpace, "缓冲区空间不足"},
      {AlreadyConnected, "套接字已经连接"},
      {NotConnected, "套接字没有连接"},
      {Shutdown, "套接字已经关闭"},
      {TooManyReferences, "引用太多"},
      {TimedOut, "连接超时，对方没有响应"},
      {ConnectionRefused, "连接被服务器拒绝"},
      {TooManySymbolicLinks, "符号链接层次太多"},
      {NameTooLong, "名称太长"},
      {HostDown, "对方主机已关闭"},
      {HostUnreachable, "主机不可达"},
      {DirectoryNotEmpty, "目录不是空的"},
      {TooManyUsers, "用户太多"},
      {DiskQuotaExceeded, "超出磁盘配额"},
      {StaleHandle, "文件句柄已失效"},
      {ObjectIsRemote, "对象在远程"},
  };
  return texts;
}

}  // namespace

std::string ErrorText(SocketError code) {
  const auto& texts = Texts();
  const auto found = texts.find(code);
  if (found != texts.end()) return found->second;
  // Below the socket numbers: a system error number the link passed on as it was.
  const int number = ErrorNumber(code);
  // For example, 5 is looked up in the system, while 12345 and negative numbers fall through to
  // the general text.
  if (number > 0 && number < 10000) {
    char buffer[256];
    // This relies on the GNU strerror_r, which returns the text's address and may leave buffer
    // unused, so the returned pointer counts and not the buffer. The string copies the text before
    // buffer goes out of scope.
    return strerror_r(number, buffer, sizeof buffer);
  }
  return "未知错误(" + std::to_string(number) + ")";
}


}  // namespace veltra
