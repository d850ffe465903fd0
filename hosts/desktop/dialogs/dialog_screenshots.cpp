// Saves a picture of each dialog, filled with sample data, into the folder
// given as the first argument, each name ending in the second argument (a
// scale's "-1.5x", say) (scripts/screenshots-dialogs.sh). Runs on the
// offscreen platform, or on a display (Xvfb): there it also saves the whole
// screen with the configuration dialog on it, which shows how it fits. No
// token, no master, nothing written but the pictures.

#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include "config/station_settings.h"
#include "credentials/certificate_choice.h"
#include "hosts/desktop/dialogs/configuration_dialog.h"
#include "hosts/desktop/dialogs/credential_dialogs.h"
#include "hosts/desktop/dialogs/file_list_dialogs.h"
#include "hosts/desktop/dialogs/sample_records.h"
#include "log/event_log.h"
#include "transfer/file_dir_entry.h"
#include "transfer/packet_sender.h"

namespace {

using namespace veltra;
using namespace veltra::desktop;

class NoBoxes final : public MessageBoxes {
 public:
  // Answers at once, as nobody is there to click, and with Cancel, so a question asked by a dialog
  // would change nothing.
  BoxAnswer Show(QWidget*, std::string_view, std::string_view, BoxStyle) override { return BoxAnswer::Cancel; }
};

class NoSender final : public PacketSender {
 public:
  bool SendPacket(const void*, int, bool) override { return false; }
};

class FixedClock final : public Clock {
 public:
  uint32_t TickCount() override { return 0; }
  // A fixed time keeps the pictures the same from day to day. It is 2023-11-14 22:13 UTC, so the
  // old-file request shows 2023-11-15, the date eight hours further east.
  int64_t Now() override { return 1700000000; }
  WaitEnd WaitFor(const StopSignal&, uint32_t) override { return WaitEnd::TimedOut; }
};

// Where the pictures go, and how their names end.
struct Pictures {
  QString folder;
  QString suffix;

  bool SavePicture(const QPixmap& picture, const char* name) const {
    const QString path = folder + QLatin1Char('/') + QString::fromUtf8(name) + suffix + QStringLiteral(".png");
    const bool saved = picture.save(path);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", path.toStdString().c_str());
    return saved;
  }

  bool Save(QWidget& dialog, const char* name) const {
    dialog.show();
    QApplication::processEvents();
    const bool saved = SavePicture(dialog.grab(), name);
    dialog.hide();
    return saved;
  }

  // The dialog in the middle of the screen, and the whole screen.
  bool SaveOnScreen(QWidget& dialog, const char* name) const {
    dialog.show();
    const QRect screen = dialog.screen()->availableGeometry();
    dialog.move(screen.center() - dialog.rect().center());
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QThread::msleep(20);
    }
    const bool saved = SavePicture(dialog.screen()->grabWindow(0), name);
    dialog.hide();
    return saved;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER [SUFFIX]\n", argv[0]);
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const Pictures pictures{QString::fromLocal8Bit(argv[1]), argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString()};
  QDir().mkpath(pictures.folder);
  NoBoxes boxes;
  bool ok = true;

  StationSettings settings;
  settings.station_no = "0001";
  settings.ground_address = "10.1.1.1";
  settings.satellite_address = "10.2.2.2";
  settings.protocol = 2;
  settings.user_type = 1;
  settings.clear_files_days = 30;
  settings.refused_ids = {"FUNDNAV", "JJHQ"};
  ConfigurationDialog config(settings, "/nonexistent/NOVAR.ini", LocalFileSystem(), boxes);
  ok = pictures.Save(config, "dialog-configuration") && ok;
  if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
    ok = pictures.SaveOnScreen(config, "screen-configuration") && ok;
  }

  Transfers transfers;
  const int32_t day = 1699990000;
  AppendSampleRecord(transfers, "FUNDNAV_20231114.TXT", FF_AUTO, FileStatus::Received, 20480, day);
  AppendSampleRecord(transfers, "JJHQ_20231114.DBF", FF_AUTO, FileStatus::Refused, 4096, day + 60);
  AppendSampleRecord(transfers, "NOTICE_1114.TXT", FileFlags{}, FileStatus::Need, 812, day + 120);
  AppendSampleRecord(transfers, "TRADE_20231114.GZ", FF_AUTO | FF_GZIP, FileStatus::Receiving, 1048576, day + 180);
  // A long name, cut in the middle.
  AppendSampleRecord(transfers, "基金管理人每日净值与份额变动明细表_20231114_第三批次.TXT", FF_AUTO, FileStatus::Received,
                     65536, day + 200);
  AppendSampleRecord(transfers, "#LOG#", FF_UPLOAD, FileStatus::Need, 0, 0);
  AppendSampleRecord(transfers, "APPLY_20231114.TXT", FF_UPLOAD | FF_STATION, FileStatus::Uploaded, 3300, day + 240);
  AppendSampleRecord(transfers, "CONFIRM_1114.TXT", FF_UPLOAD | FF_STATION, FileStatus::Uploading, 51200, day + 300);
  FixedClock clock;
  ReceiveListDialog receive(transfers, clock, boxes);
  ok = pictures.Save(receive, "dialog-receive-list") && ok;

  EventLog log(clock);
  NoSender sender;
  UploadPreparation preparation(transfers, settings, sender, log, clock);
  SendListDialog send(transfers, preparation, boxes);
  ok = pictures.Save(send, "dialog-send-list") && ok;

  OldFileRequestDialog request(transfers, clock, boxes);
  request.findChild<QLineEdit*>("name")->setText(QStringLiteral("FUNDNAV"));
  ok = pictures.Save(request, "dialog-old-file-request") && ok;

  const std::filesystem::path sample = std::filesystem::temp_directory_path() / "veltra-screenshot-send";
  std::filesystem::create_directories(sample);
  for (const char* name : {"APPLY_20231114.TXT", "APPLY_20231114.TXT.ok", "CONFIRM_1114.TXT", "REPORT.XLS",
                           "基金管理人每日净值与份额变动明细表_20231114_第三批次.TXT"}) {
    std::FILE* file = std::fopen((sample / name).c_str(), "w");
    if (file != nullptr) std::fclose(file);
  }
  UploadSelectionDialog selection(sample.string() + "/", LocalFileSystem(), preparation, boxes);
  auto* names = selection.findChild<QListWidget*>("names");
  names->item(0)->setSelected(true);
  names->item(2)->setSelected(true);
  ok = pictures.Save(selection, "dialog-upload-selection") && ok;
  std::filesystem::remove_all(sample);

  CertificateList list([](int) { return std::vector<Ref<KeyStore>>(); });
  CertificateChoiceDialog choice(list);
  ok = pictures.Save(choice, "dialog-certificate-choice") && ok;

  PinDialog pin("请输入EKey密码", "请输入证书'Veltra Station 0001'的密码");
  pin.findChild<QLineEdit*>("pin")->setText(QStringLiteral("123456"));
  ok = pictures.Save(pin, "dialog-pin") && ok;
  return ok ? 0 : 1;
}
