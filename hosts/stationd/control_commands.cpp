#include "hosts/stationd/control_commands.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "hosts/stationd/json_text.h"
#include "metrics/station_metrics.h"
#include "platform/mutex.h"
#include "transfer/file_list_rows.h"
#include "transfer/file_names.h"

namespace veltra {
namespace {

// Cuts spaces and tabs at both ends. The result views the caller's text, which must outlive it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "YYYY-MM-DD" of a real day as yyyymmdd.
std::optional<uint32_t> ParseDate(std::string_view text) {
  // Tested before anything else, as the fixed indexes below need all ten characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (const size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  auto number = [&](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = number(0, 4);
  const int month = number(5, 2);
  const int day = number(8, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1970 || month < 1 || month > 12 || day < 1) return std::nullopt;
  // The month is already in range here, so the index is valid. 2024-02-29 passes, as February gets
  // 28 + 1, and comes out as 20240229; 2023-02-29 is refused.
  const int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > last) return std::nullopt;
  return static_cast<uint32_t>(year * 10000 + month * 100 + day);
}

ParsedControlCommand Refused(std::string error) { return {std::nullopt, std::move(error)}; }

std::string Usage(const ControlCommandRow& row) { return "usage: " + ControlCommandLine(row); }

ParsedControlCommand ParseAlone(const ControlCommandRow& row, const std::vector<std::string>& words) {
  if (words.size() != 1) return Refused(std::string(row.verb) + " takes no arguments");
  return {ControlCommand{&row, {}, 0}, ""};
}

// The send folder holds only plain names: a path of the operator's must not
// reach a file outside it.
ParsedControlCommand ParseUpload(const ControlCommandRow& row, const std::vector<std::string>& words) {
  ControlCommand command{&row, {}, 0};
  if (words.size() < 2) return Refused("请输入您要上传的文件名称！ (" + ControlCommandLine(row) + ")");
  if (words.size() - 1 > kMaxUploadSelection) {
    return Refused("at most " + std::to_string(kMaxUploadSelection) + " files can be uploaded at once");
  }
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string_view name = Trimmed(words[i]);
    if (name.empty()) return Refused("请输入您要上传的文件名称！");
    if (!IsPlainFileName(name)) return Refused("not a file name of the send folder: " + std::string(name));
    command.names.emplace_back(name);
  }
  return {command, ""};
}

ParsedControlCommand ParseRequestOld(const ControlCommandRow& row, const std::vector<std::string>& words) {
  if (words.size() != 3) return Refused(Usage(row));
  const std::optional<uint32_t> date = ParseDate(words[1]);
  if (!date) return Refused("not a date (YYYY-MM-DD): " + words[1]);
  const std::string_view name = Trimmed(words[2]);
  if (name.empty()) return Refused("请输入您要申请文件的类型码！");
  return {ControlCommand{&row, {std::string(name)}, *date}, ""};
}

std::string LinkStateText(LinkState state) {
  switch (state) {
    case LinkState::Up:
      return "up";
    case LinkState::Down:
      return "down";
    case LinkState::NotStarted:
      return "not started";
  }
  return "unknown";
}

ControlAnswer StatusAnswer(const ControlCommand& /*command*/, Station& station, const StatusTexts& texts) {
  std::string text = "link: " + LinkStateText(station.link_state());
  if (station.link_state() == LinkState::Up) text += station.master_ready() ? ", master ready" : ", signing on";
  text += "\nserver: ";
  if (const std::optional<ServerEntry> server = station.server_in_use()) {
    text += server->line_name + " " + server->address;
  } else {
    text += "none";
  }
  text += "\nstation: " + station.settings().station_no;
  text += "\nreceive: " + texts.Text(DisplayText::ReceiveProgress);
  text += "\nsend: " + texts.Text(DisplayText::SendProgress);
  text += "\nnotice: " + texts.Text(DisplayText::Notice) + "\n";
  return {true, text};
}

const char* LineWord(const ServerEntry& server) { return server.is_ground != 0 ? "ground" : "satellite"; }

// The keys are documented in veltra-stationd(8) and stay as they are.
ControlAnswer StatusJson(const ControlCommand& /*command*/, Station& station, const StatusTexts& texts) {
  JsonText json;
  json.BeginObject();
  const LinkState link = station.link_state();
  json.Key("link").String(link == LinkState::NotStarted ? "not_started" : LinkStateText(link));
  json.Key("master_ready").Bool(link == LinkState::Up && station.master_ready());
  if (const std::optional<ServerEntry> server = station.server_in_use()) {
    json.Key("line").String(LineWord(*server));
    json.Key("server").String(server->address);
  } else {
    json.Key("line").Null();
    json.Key("server").Null();
  }
  json.Key("station").String(station.settings().station_no);
  json.Key("receive_progress").String(texts.Text(DisplayText::ReceiveProgress));
  json.Key("send_progress").String(texts.Text(DisplayText::SendProgress));
  json.Key("notice").String(texts.Text(DisplayText::Notice));
  json.EndObject();
  return {true, json.Line()};
}

ControlAnswer ListJson(const std::vector<FileListRow>& rows) {
  JsonText json;
  json.BeginObject().Key("files").BeginArray();
  for (const FileListRow& row : rows) {
    json.BeginObject();
    json.Key("name").String(row.name);
    json.Key("size").Number(row.size);
    json.Key("date").String(row.date);
    json.Key("status").String(row.status);
    json.EndObject();
  }
  json.EndArray().EndObject();
  return {true, json.Line()};
}

ControlAnswer ListAnswer(const std::vector<FileListRow>& rows, const char* caption) {
  std::string text = caption + std::to_string(rows.size()) + "个文件\n";
  for (const FileListRow& row : rows) {
    text += row.name + '\t' + std::to_string(row.size) + '\t' + row.date + '\t' + row.status + '\n';
  }
  return {true, text};
}

bool LinkReady(Station& station) { return station.link_state() == LinkState::Up && station.master_ready(); }

ControlAnswer UploadAnswer(const ControlCommand& command, Station& station, const StatusTexts& /*texts*/) {
  if (station.settings().send_folder.empty()) return {false, "请您先设置上传文件路径！\n"};
  if (!LinkReady(station)) return {false, "the link to the master is not up: nothing can be uploaded now\n"};
  if (command.names.size() == 1) {
    const std::string& name = command.names.front();
    switch (station.upload_preparation().UploadTypedName(name)) {
      case TypedUpload::Sent:
        return {true, "已发送文件上传申请，请等待.....\n"};
      case TypedUpload::Refused:
        return {false, "发送文件失败! (" + name + "; the station's log says why)\n"};
      case TypedUpload::NotSent:
        break;
      case TypedUpload::HandedOver:
        return {true, name + " handed to the send thread to be compressed and applied for; the log shows the application\n"};
    }
    return {false, "发送文件目录包失败!\n"};
  }
  const size_t taken = station.upload_preparation().StoreUploadSelection(command.names);
  station.upload_preparation().MarkSelectionMade();
  return {true, std::to_string(taken) + " files handed to the send thread; the log shows each application\n"};
}

ControlAnswer RequestOldAnswer(const ControlCommand& command, Station& station, const StatusTexts& /*texts*/) {
  if (!LinkReady(station)) return {false, "the link to the master is not up: no request can be sent now\n"};
  station.transfers().HandOverOldFileRequest(command.names.front(), command.date);
  char date[48];
  std::snprintf(date, sizeof date, "%04u/%02u/%02u", command.date / 10000, command.date / 100 % 100,
                command.date % 100);
  return {true, "申请日期为(" + std::string(date) + ")的旧文件(" + command.names.front() + ") handed to the send thread\n"};
}

ControlAnswer ReceivedAnswer(const ControlCommand& /*command*/, Station& station, const StatusTexts& /*texts*/) {
  return ListAnswer(ReceiveListRows(station.transfers()), "目前接收列表中有");
}

ControlAnswer SentAnswer(const ControlCommand& /*command*/, Station& station, const StatusTexts& /*texts*/) {
  return ListAnswer(SendListRows(station.transfers()), "目前列表中有");
}

ControlAnswer ReceivedJson(const ControlCommand& /*command*/, Station& station, const StatusTexts& /*texts*/) {
  return ListJson(ReceiveListRows(station.transfers()));
}

ControlAnswer SentJson(const ControlCommand& /*command*/, Station& station, const StatusTexts& /*texts*/) {
  return ListJson(SendListRows(station.transfers()));
}

ControlAnswer MetricsAnswer(const ControlCommand& /*command*/, Station& station, const StatusTexts& /*texts*/) {
  return {true, RenderMetrics(station.Metrics())};
}

ControlAnswer HelpAnswer(const ControlCommand& /*command*/, Station& /*station*/, const StatusTexts& /*texts*/) {
  return {true, ControlHelpText()};
}

constexpr ControlCommandRow kControlCommands[] = {
    {"status", "", "link, server, station number, progress, notice", ParseAlone, StatusAnswer, StatusJson},
    {"received", "", "the master's files: name, size, date, status", ParseAlone, ReceivedAnswer, ReceivedJson},
    {"sent", "", "the station's uploads: name, size, date, status", ParseAlone, SentAnswer, SentJson},
    {"upload", "NAME...", "apply for the upload of send-folder files", ParseUpload, UploadAnswer, nullptr},
    {"request-old", "YYYY-MM-DD NAME", "ask the master for an old file of that date", ParseRequestOld,
     RequestOldAnswer, nullptr},
    {"metrics", "", "the metrics, as --metrics-file writes them", ParseAlone, MetricsAnswer, nullptr},
    {"help", "", "this list", ParseAlone, HelpAnswer, nullptr},
};

// The help's first column: the longest verb with its arguments, and room.
constexpr size_t kHelpColumn = 29;

std::string VerbList(bool json_only) {
  std::string verbs;
  for (const ControlCommandRow& row : kControlCommands) {
    if (json_only && row.run_json == nullptr) continue;
    verbs += (verbs.empty() ? "" : ", ") + std::string(row.verb);
  }
  return verbs;
}

}  // namespace

std::span<const ControlCommandRow> ControlCommands() { return kControlCommands; }

std::string ControlCommandLine(const ControlCommandRow& row) {
  if (row.arguments.empty()) return std::string(row.verb);
  return std::string(row.verb) + " " + std::string(row.arguments);
}

ParsedControlCommand ParseControlCommand(const std::vector<std::string>& words) {
  const bool json = !words.empty() && words.front() == kJsonRequestWord;
  const std::vector<std::string> command_words(words.begin() + (json ? 1 : 0), words.end());
  if (command_words.empty()) return Refused("no command");
  const std::string& verb = command_words.front();
  for (const ControlCommandRow& row : kControlCommands) {
    if (row.verb != verb) continue;
    if (json && row.run_json == nullptr) {
      return Refused(std::string(row.verb) + " has no JSON answer (--json: " + VerbList(true) + ")");
    }
    ParsedControlCommand parsed = row.parse(row, command_words);
    if (parsed.command) parsed.command->json = json;
    return parsed;
  }
  std::string shown = verb.substr(0, 64);
  return Refused("unknown command: " + shown + " (commands: " + VerbList(false) + ")");
}

std::string ControlHelpText() {
  std::string text;
  for (const ControlCommandRow& row : kControlCommands) {
    std::string usage = ControlCommandLine(row);
    usage.resize(std::max(usage.size() + 1, kHelpColumn), ' ');
    text += usage + std::string(row.help) + "\n";
  }
  return text;
}

ControlAnswer RunControlCommand(const ControlCommand& command, Station& station, const StatusTexts& texts) {
  return (command.json ? command.row->run_json : command.row->run)(command, station, texts);
}

namespace {

// Shared between the waiting control thread and the posted work, which may
// outlive the wait.
struct PendingAnswer {
  // Guards both fields below; done turns true once and never goes back.
  Mutex lock;
  ConditionVariable done_changed;
  bool done GUARDED_BY(lock) = false;
  ControlAnswer answer GUARDED_BY(lock);

  void Give(ControlAnswer given) EXCLUDES(lock) {
    MutexLock hold(lock);
    // AnswerPromise calls this again after a command that ran, so a later answer must be dropped
    // or it would replace the real one.
    if (done) return;
    answer = std::move(given);
    done = true;
    done_changed.NotifyAll();
  }
};

// Held by the posted work only: when the loop drops the work unrun (it is
// closing), the waiter still hears at once instead of waiting out its patience.
struct AnswerPromise {
  std::shared_ptr<PendingAnswer> pending;
  explicit AnswerPromise(std::shared_ptr<PendingAnswer> to) : pending(std::move(to)) {}
  // A copy's destructor would give the shutdown answer while the work still waits to run.
  AnswerPromise(const AnswerPromise&) = delete;
  AnswerPromise& operator=(const AnswerPromise&) = delete;
  ~AnswerPromise() { pending->Give({false, "the station is shutting down\n"}); }
};

}  // namespace

// Must not be called on the loop's own thread, which would then wait for work it cannot start.
// After a time-out the posted command may still run, so that answer does not mean nothing was
// done. For the same reason station and texts, captured by reference, must live until the loop has
// run or dropped the work.
ControlAnswer RunOnLoop(EventLoop& loop, const std::vector<std::string>& words, Station& station,
                        const StatusTexts& texts, std::chrono::milliseconds patience) {
  ParsedControlCommand parsed = ParseControlCommand(words);
  if (!parsed.command) return {false, parsed.error + "\n"};
  auto pending = std::make_shared<PendingAnswer>();
  auto promise = std::make_shared<AnswerPromise>(pending);
  const bool posted = loop.Post([promise, command = *parsed.command, &station, &texts] {
    promise->pending->Give(RunControlCommand(command, station, texts));
  });
  // Leaves the posted work as the only holder. Were this reference kept, dropping the work would
  // not end the promise and the wait would run its full length. It must also go before the lock is
  // taken, since the promise's destructor takes the same lock.
  promise.reset();
  if (!posted) return {false, "the station is shutting down\n"};
  MutexLock hold(pending->lock);
  // The predicate covers spurious wake-ups and an answer given before the wait began.
  const bool done = pending->done_changed.WaitUntil(pending->lock, std::chrono::steady_clock::now() + patience,
                                                    [&pending]() REQUIRES(pending->lock) { return pending->done; });
  if (!done) return {false, "the station did not answer in time (it may be starting or busy)\n"};
  return pending->answer;
}

}  // namespace veltra
