#include "transfer/file_record.h"

#include <array>

#include "transfer/file_dir_entry.h"

namespace veltra {
namespace {

constexpr std::array<std::string_view, kDisplayTextCount> kDisplayTexts = {
    "接收完毕", "需要请求",     "正在接收",     "稍后接收",     "上传完毕", "正在上传 ...",
    "需要重新上传", "不存在或被修改", "稍后上传", "主站中断上传", "拒绝接收", "接收失败，等待重试",
};

constexpr int kShowReceived = 0;
constexpr int kShowNeedRequest = 1;
constexpr int kShowReceiving = 2;
constexpr int kShowLater = 3;
constexpr int kShowRefused = 10;
constexpr int kShowWaitingToRetry = 11;

int DownloadDisplayIndex(const FileRecord& record) {
  if (record.status == FileStatus::Refused) return kShowRefused;
  if (record.status == FileStatus::Received) return kShowReceived;
  if (!record.flags.Has(FF_AUTO)) return kShowNeedRequest;
  if (record.status == FileStatus::Receiving) return kShowReceiving;
  // Failed, it waits out its pause (or its turn after it) to be asked again.
  if (record.status == FileStatus::Need && record.failed_receives > 0) return kShowWaitingToRetry;
  return kShowLater;
}

}  // namespace

int DisplayIndex(const FileRecord& record) {
  if (record.flags.Has(FF_UPLOAD)) return static_cast<int>(record.status);
  return DownloadDisplayIndex(record);
}

std::string_view DisplayIndexText(int index) {
  if (index < 0 || index >= kDisplayTextCount) return {};
  return kDisplayTexts[static_cast<size_t>(index)];
}

bool IsReceiveListRecord(const FileRecord& record) { return !record.flags.Has(FF_UPLOAD); }

bool IsSendListRecord(const FileRecord& record) {
  // Compares with the whole mask, since a nonzero test would pass with one bit set.
  return (record.flags & (FF_UPLOAD | FF_STATION)) == (FF_UPLOAD | FF_STATION);
}

}  // namespace veltra
