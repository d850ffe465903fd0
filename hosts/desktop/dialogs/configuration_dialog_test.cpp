/*
 * Drives the real dialog through its named widgets and checks the boxes it shows, the marks on its
 * fields and the file it leaves behind. Each test works in its own temporary directory, with boxes
 * recorded instead of shown and a folder picker that returns a prepared answer. Most tests open
 * the dialog from loaded_ and click without running it modally, then read the file back. Those of
 * RunConfigurationDialog do run it modally: a timer started beforehand acts on the dialog from
 * inside its event loop, and the file must first be filled from loaded_, since there the settings
 * come from the file.
 */
#include "hosts/desktop/dialogs/configuration_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "config/config_file.h"
#include "config/ini_file.h"
#include "hosts/desktop/dialogs/recorded_boxes_test_support.h"
#include "tests/support/temp_dir.h"

namespace veltra::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds a valid starting state: both folders exist, the addresses are well formed and the line is
// chosen, so an unchanged dialog confirms without a box. Tests change loaded_ before Open, as the
// dialog keeps its own copy.
class ConfigDialogTest : public ::testing::Test {
 protected:
  ConfigDialogTest() {
    loaded_.station_no = "0001";
    loaded_.ground_address = "10.0.0.1";
    loaded_.satellite_address = "10.0.0.2";
    fs::create_directories(dir_ / "recv");
    fs::create_directories(dir_ / "send");
    fs::create_directories(ini_.parent_path());
      // Ends in '/' as a confirmed folder does, so confirming leaves it as it is.
      loaded_.receive_folder = (dir_ / "recv").string() + "/";
    loaded_.send_folder = (dir_ / "send").string() + "/";
    loaded_.protocol = 2;
    // 2 ticks the fund manager alone; ticking the sales agent as well makes it 3.
    loaded_.user_type = 2;
    loaded_.send_type = 1;
    loaded_.compress = true;
    loaded_.refused_ids = {"ABCDEF"};
    // Much shorter than loaded_: the comment line and the key Other are there to show that a save
    // keeps what it does not know.
    test::WriteFile(ini_, "; kept\r\n[CONFIG]\r\nIPNu=0001\r\nOther=stays\r\n");
  }

  // The dialog is neither shown nor run, so clicks act at once and result() can be read after
  // them. The picker notes where it was asked to start and hands back picked_, which is empty, a
  // cancel, until a test sets it.
  std::unique_ptr<ConfigurationDialog> Open() {
    return std::make_unique<ConfigurationDialog>(loaded_, ini_.string(), LocalFileSystem(), boxes_, nullptr,
                                                 [this](const QString& start) {
                                                   picker_starts_.push_back(start.toStdString());
                                                   return picked_;
                                                 });
  }
  template <typename W>
  static W& Find(QDialog& dialog, const char* name) {
    W* widget = dialog.findChild<W*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return *widget;
  }
  static QLineEdit& Edit(QDialog& d, const char* name) { return Find<QLineEdit>(d, name); }
  static void Click(QDialog& d, const char* name) { Find<QAbstractButton>(d, name).click(); }
  static std::vector<std::string> Ids(QDialog& d) {
    QListWidget& list = Find<QListWidget>(d, "refusedIds");
    std::vector<std::string> ids;
    for (int i = 0; i < list.count(); ++i) ids.push_back(list.item(i)->text().toStdString());
    return ids;
  }
  // Goes through the field and its button, so the rules for ids apply as they do for the operator.
  void AddId(QDialog& d, const std::string& id) {
    Edit(d, "refusedId").setText(QString::fromStdString(id));
    Click(d, "addRefusedId");
  }
  // Returns nothing because ASSERT_TRUE needs a void function; a failure there ends this helper,
  // not the test that called it.
  void WriteSettingsFile(const StationSettings& settings) const {
    IniFile file = IniFile::Load(LocalFileSystem(), ini_.string());
    WriteConfig(file, settings);
    ASSERT_TRUE(file.Save(LocalFileSystem(), ini_.string()));
  }
  StationSettings Written() const { return ReadConfig(IniFile::Load(LocalFileSystem(), ini_.string())).conf; }
  std::string Raw(const char* key) const {
    return IniFile::Load(LocalFileSystem(), ini_.string()).GetRaw("CONFIG", key).value_or("<missing>");
  }

  test::TempDir dir_;
  // Built from dir_, which therefore has to be declared before it.
  fs::path ini_ = dir_ / "cfg" / "NOVAR.ini";
  StationSettings loaded_;
  test::RecordedBoxes boxes_;
  std::optional<QString> picked_;
  std::vector<std::string> picker_starts_;
};

TEST_F(ConfigDialogTest, OpensWithTheLoadedSettingsAndTheLineRules) {
  loaded_.atomic_delivery = true;
  auto d = Open();
  EXPECT_TRUE(Find<QCheckBox>(*d, "atomicDelivery").isChecked());
  EXPECT_EQ(Edit(*d, "stationNo").text(), "0001");
  EXPECT_EQ(Edit(*d, "groundAddress").text(), "10.0.0.1");
  EXPECT_EQ(Edit(*d, "receiveFolder").text().toStdString(), loaded_.receive_folder);
  // The loaded protocol 2 is the ground line first, with the satellite as the other.
  EXPECT_TRUE(Find<QRadioButton>(*d, "groundFirst").isChecked());
  EXPECT_FALSE(Find<QCheckBox>(*d, "salesAgent").isChecked());
  EXPECT_TRUE(Find<QCheckBox>(*d, "fundManager").isChecked());
  EXPECT_TRUE(Find<QCheckBox>(*d, "manualUpload").isChecked());
  // loaded_ does not set a day count here, so the box is clear and its field is off.
  EXPECT_FALSE(Find<QCheckBox>(*d, "clearOldFiles").isChecked());
  EXPECT_FALSE(Edit(*d, "clearDays").isEnabled());
  EXPECT_THAT(Ids(*d), ElementsAre("ABCDEF"));

  // Each line enables the addresses it uses.
  struct Line {
    const char* radio;
    bool ground;
    bool satellite;
  };
  for (const Line& line : {Line{"ground", true, false}, Line{"satellite", false, true},
                           Line{"groundFirst", true, true}, Line{"satelliteFirst", true, true}}) {
    // The click reaches OnLineChosen through the control's context, which switches the two address
    // fields.
    Click(*d, line.radio);
    EXPECT_EQ(Edit(*d, "groundAddress").isEnabled(), line.ground) << line.radio;
    EXPECT_EQ(Edit(*d, "satelliteAddress").isEnabled(), line.satellite) << line.radio;
  }
  // This limit counts characters. The nine Chinese characters tried in a later test pass it, yet
  // take 18 bytes in the file and are refused on confirming.
  EXPECT_EQ(Edit(*d, "stationNo").maxLength(), 15);

  // Texts with a Latin letter carry a mnemonic: Alt+I reaches the ground
  // address, Alt+P the satellite's, Alt+O the OK flags' switch.
  for (QLabel* label : d->findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("地面服务器&IP地址")) {
      EXPECT_EQ(label->buddy(), &Edit(*d, "groundAddress"));
    }
    if (label->text() == QStringLiteral("卫星服务器I&P地址")) {
      EXPECT_EQ(label->buddy(), &Edit(*d, "satelliteAddress"));
    }
  }
  EXPECT_EQ(Find<QCheckBox>(*d, "deleteOkFlag").text(), QStringLiteral("自动删除&OK标志"));
  EXPECT_EQ(Find<QCheckBox>(*d, "closeToTray").text(), QStringLiteral("关闭窗口时隐藏到托盘(&T)"));
}

TEST_F(ConfigDialogTest, RefusedIdsFollowThePrefixLengthAndCountRules) {
  auto d = Open();
  AddId(*d, "abc");  // ABCDEF begins with it
  // Blanks around the id are dropped. It is taken although the listed ABCDEF is its beginning: the
  // rule works one way, against an id that a listed one starts with.
  AddId(*d, "  ABCDEFG ");
  AddId(*d, "xyz");
  // Dropped without a box, since the listed xyz begins with it when case is ignored.
  AddId(*d, "XY");
  EXPECT_THAT(Ids(*d), ElementsAre("ABCDEF", "ABCDEFG", "xyz"));
  EXPECT_EQ(Edit(*d, "refusedId").text(), "XY");  // the field keeps its text
  EXPECT_THAT(boxes_.shown, IsEmpty());

  AddId(*d, std::string(65, 'L'));
  EXPECT_THAT(boxes_.Texts(), ElementsAre("文件标识超长！"));
  EXPECT_EQ(boxes_.shown[0].caption, "Veltra");
  // 64 is the longest id allowed, and the fourth in the list.
  AddId(*d, std::string(64, 'L'));
  EXPECT_EQ(Ids(*d).size(), 4u);
  // 33 Chinese characters are 66 bytes in the file.
  std::string chinese;
  for (int i = 0; i < 33; ++i) chinese += "文";
  AddId(*d, chinese);
  // The second box is for the length again: the limit of 64 counts bytes, not characters, and 66
  // is over it.
  EXPECT_EQ(boxes_.shown.size(), 2u);

  // Four ids are listed, so N4 to N29 bring the 26 that are wanting. None of them is the beginning
  // of one added earlier, so the prefix rule drops none.
  for (size_t i = Ids(*d).size(); i < 30; ++i) {
    // Appended rather than "N" + ...: GCC 12's Release build warns falsely
    // (-Wrestrict) on the inlined insert at the front.
    std::string id = "N";
    id += std::to_string(i);
    AddId(*d, id);
  }
  ASSERT_EQ(Ids(*d).size(), 30u);
  // The list is full at 30; the 31st id is refused with a box and the list stays as it was.
  AddId(*d, "ONEMORE");
  EXPECT_EQ(boxes_.shown.back().text, "设置的文件标识个数太多！");
  EXPECT_EQ(Ids(*d).size(), 30u);

  // 删除 takes the selected id; without a selection nothing.
  QListWidget& list = Find<QListWidget>(*d, "refusedIds");
  list.clearSelection();
  Click(*d, "deleteRefusedId");
  EXPECT_EQ(Ids(*d).size(), 30u);
  // Item 0 is ABCDEF, so ABCDEFG moves up to the front.
  list.item(0)->setSelected(true);
  Click(*d, "deleteRefusedId");
  EXPECT_EQ(Ids(*d).size(), 29u);
  EXPECT_EQ(Ids(*d).front(), "ABCDEFG");
}

TEST_F(ConfigDialogTest, DayCountFieldFollowsItsCheckBoxAndMustBeAWholeNumber) {
  // A day count other than 0 opens the dialog with the box ticked and the field enabled.
  loaded_.clear_files_days = 7;
  auto d = Open();
  EXPECT_TRUE(Edit(*d, "clearDays").isEnabled());
  EXPECT_EQ(Edit(*d, "clearDays").text(), "7");
  Click(*d, "clearOldFiles");
  EXPECT_FALSE(Edit(*d, "clearDays").isEnabled());
  // Clearing the box sets the field to 0, and ticking it again does not bring the 7 back.
  EXPECT_EQ(Edit(*d, "clearDays").text(), "0");
  Click(*d, "clearOldFiles");
  EXPECT_TRUE(Edit(*d, "clearDays").isEnabled());
  EXPECT_EQ(Edit(*d, "clearDays").text(), "0");

  // Reading the controls (here the check box) stops at a day count that is
  // not a whole number, with the prompt.
  Edit(*d, "clearDays").setText("1.5");
  Click(*d, "clearOldFiles");
  EXPECT_EQ(boxes_.shown.back().text, "请输入一个整数。");
  // The refused click leaves the field enabled, so that the number can be mended in place.
  EXPECT_TRUE(Edit(*d, "clearDays").isEnabled());
  Edit(*d, "clearDays").setText("30");
  Click(*d, "confirm");
  EXPECT_EQ(d->result(), QDialog::Accepted) << boxes_.shown.back().text;
  EXPECT_EQ(Written().clear_files_days, 30);
}

// Changes nearly every kind of control in one dialog and then checks the values and, for some
// keys, the raw text in the file.
TEST_F(ConfigDialogTest, ConfirmWritesEveryKeyWithTheFolderRules) {
  auto d = Open();
  Click(*d, "satellite");  // the ground address is disabled, still written
  // Setting the text works on a disabled field too, and shows that the new text is written rather
  // than the loaded one.
  Edit(*d, "groundAddress").setText("10.9.9.9");
  Edit(*d, "stationNo").setText("0042");
  Find<QCheckBox>(*d, "salesAgent").setChecked(true);
  Find<QCheckBox>(*d, "compress").setChecked(false);
  Find<QCheckBox>(*d, "manualUpload").setChecked(false);
  Find<QCheckBox>(*d, "deleteOkFlag").setChecked(true);
  Find<QCheckBox>(*d, "atomicDelivery").setChecked(true);
  AddId(*d, "XYZ");
  const std::string receive = (dir_ / "recv").string();  // typed without its '/'
  const std::string send = (dir_ / "new-send").string();  // missing: the question is cancelled
  Edit(*d, "receiveFolder").setText(QString::fromStdString(receive));
  Edit(*d, "sendFolder").setText(QString::fromStdString(send));
  // One answer is enough: the receive folder exists, so the send folder alone is asked about.
  boxes_.answers = {BoxAnswer::Cancel};
  Click(*d, "confirm");

  EXPECT_THAT(boxes_.Texts(), ElementsAre("发送路径" + send + "不存在要创建吗？"));
  EXPECT_EQ(boxes_.shown[0].caption, "Veltra");
  EXPECT_EQ(boxes_.shown[0].style, BoxStyle::QuestionOkCancel);
  // Refusing to create the folder does not stop the confirmation.
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_FALSE(fs::exists(send));

  const StationSettings w = Written();
  EXPECT_EQ(w.protocol, 0);
  EXPECT_EQ(w.ground_address, "10.9.9.9");
  EXPECT_EQ(w.satellite_address, "10.0.0.2");
  EXPECT_EQ(w.station_no, "0042");
  // The loaded 2 for the fund manager and 1 for the sales agent just ticked.
  EXPECT_EQ(w.user_type, 3);
  EXPECT_FALSE(w.compress);
  EXPECT_EQ(w.send_type, 0);
  EXPECT_TRUE(w.delete_ok_flag);
  EXPECT_TRUE(w.atomic_delivery);
  EXPECT_EQ(Raw("AtomicDelivery"), "1");
  // Typed without the final '/', written with it; the send folder below gets one too, although it
  // was not created.
  EXPECT_EQ(Raw("RecvFilePath"), receive + "/");
  EXPECT_EQ(Raw("SendFilePath"), send + "/");
  EXPECT_EQ(Raw("RefuseFileName"), "ABCDEF,XYZ");
  // Counted from the list when confirming: ABCDEF and XYZ.
  EXPECT_EQ(Raw("RefuseFileNum"), "2");
  // Neither this key nor the comment is known to the settings; both survive because the file is
  // loaded again before it is written.
  EXPECT_EQ(Raw("Other"), "stays");
  EXPECT_NE(test::ReadFile(ini_).find("; kept"), std::string::npos);
}

// What the dialog does not show goes back to the file as it was loaded.
TEST_F(ConfigDialogTest, SettingsNotShownAreWrittenAsLoaded) {
  loaded_.master_cert_check = false;
  loaded_.master_cert_name = "master.fund.example";
  loaded_.receive_buffer_size = 65536;
  auto d = Open();
  Edit(*d, "stationNo").setText("0042");
  Click(*d, "confirm");
  ASSERT_EQ(d->result(), QDialog::Accepted);
  const StationSettings written = Written();
  // Going by the table covers a setting added later without a change here, provided it is written
  // and has no section in the dialog.
  for (const SettingRow& row : kSettingRows) {
    if (row.written && row.dialog.section == DialogSection::None) {
      EXPECT_EQ(WrittenValue(row, written), WrittenValue(row, loaded_)) << row.key;
    }
  }
}

TEST_F(ConfigDialogTest, MissingFoldersAreCreatedOnOkAndEmptyOnesStopTheConfirmation) {
  auto d = Open();
  // Two levels are missing. The dialog makes one folder, not its parents, so creating this one
  // fails.
  const std::string unreachable = (dir_ / "no" / "such").string();
  Edit(*d, "receiveFolder").setText(QString::fromStdString((dir_ / "made").string()));
  Edit(*d, "sendFolder").setText(QString::fromStdString(unreachable));
  Click(*d, "confirm");  // OK to both questions
  EXPECT_TRUE(fs::is_directory(dir_ / "made"));
  // The failure is reported right after the question it belongs to, and it does not hold up the
  // confirmation.
  EXPECT_THAT(boxes_.Texts(),
              ElementsAre("接收路径" + (dir_ / "made").string() + "不存在要创建吗？",
                          "发送路径" + unreachable + "不存在要创建吗？",
                          "创建发送文件目录" + unreachable + "失败，请手工创建该目录"));
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(Raw("SendFilePath"), unreachable + "/");

  // Opened from loaded_ again, not from the file just written, so the receive folder exists and
  // brings no question.
  auto again = Open();
  boxes_.shown.clear();
  Edit(*again, "sendFolder").clear();
  Click(*again, "confirm");
  EXPECT_THAT(boxes_.Texts(), ElementsAre("请设置上传文件路径！"));
  // A dialog that has not ended also gives Rejected, so this says that it was not accepted.
  EXPECT_EQ(again->result(), QDialog::Rejected);
}

// Each bad field alone: its problem in the box, the field marked, nothing
// created or written, the dialog open.
TEST_F(ConfigDialogTest, EachBadFieldIsNamedAndMarkedAndNothingIsWritten) {
  const std::string folder = (dir_ / "").string();
  // Filled up to 63 bytes, so the '/' to be added makes 64, one too many. The test directory's own
  // path has to be shorter than 63 bytes for this.
  const std::string long_folder = folder + std::string(63 - folder.size(), 'r');  // 64 with its '/'
  const std::string missing = (dir_ / "not-made").string();
  struct Case {
    const char* field;
    std::string bad;
    std::string problem;
  };
  const Case cases[] = {
      {"stationNo", "", "小站号不能为空"},
      {"stationNo", "小站一二三四五六七", "小站号超长，最多15个字节！"},  // 18 bytes in the file
      {"groundAddress", "999.300.1.x", "地面服务器IP地址'999.300.1.x'不是有效的IPv4地址（如10.1.2.3）"},
      {"groundAddress", "10.0.0", "地面服务器IP地址'10.0.0'不是有效的IPv4地址（如10.1.2.3）"},
      {"satelliteAddress", "10.0.0.256", "卫星服务器IP地址'10.0.0.256'不是有效的IPv4地址（如10.1.2.3）"},
      {"satelliteAddress", " 10.0.0.2", "卫星服务器IP地址' 10.0.0.2'不是有效的IPv4地址（如10.1.2.3）"},
      // The station refuses a part with a leading zero, so the dialog does.
      {"groundAddress", "192.168.001.1", "地面服务器IP地址'192.168.001.1'不是有效的IPv4地址（如10.1.2.3）"},
      {"receiveFolder", "", "请设置文件接收路径！"},
      {"receiveFolder", long_folder, "文件接收路径超长，最多63个字节！"},
      {"sendFolder", "", "请设置上传文件路径！"},
      {"clearDays", "1.5", "自动清除接收路径下的旧文件的间隔天数须是0到32767之间的整数"},
      {"clearDays", "40000", "自动清除接收路径下的旧文件的间隔天数须是0到32767之间的整数"},
  };
  const std::string before = test::ReadFile(ini_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.bad);
    boxes_.shown.clear();
    // A new dialog for each case, so that no mark or text is left over from the case before.
    auto d = Open();
    // Set before the bad value, which replaces it where the send folder is itself the field tried.
    // In the other cases a folder question asked too early would show up among the boxes.
    Edit(*d, "sendFolder").setText(QString::fromStdString(missing));  // would be asked for, and made
    Edit(*d, c.field).setText(QString::fromStdString(c.bad));
    Click(*d, "confirm");
    // Confirming names the day count with its range, through CheckedSettings, and not with the
    // shorter prompt of ReadControls.
    EXPECT_THAT(boxes_.Texts(), ElementsAre(c.problem));
    EXPECT_TRUE(Edit(*d, c.field).property("invalid").toBool());
    EXPECT_EQ(Edit(*d, c.field).toolTip().toStdString(), c.problem);
    // The station number may be marked in its own cases and in no other.
    EXPECT_FALSE(Edit(*d, "stationNo").property("invalid").toBool() && std::string(c.field) != "stationNo");
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(test::ReadFile(ini_), before);
    EXPECT_FALSE(fs::exists(missing));
  }
}

TEST_F(ConfigDialogTest, SeveralBadFieldsAreListedInOneBoxAndTheMarksGoOnceMended) {
  // No button stands for 9, and since it is neither 0 nor 1 both addresses stay enabled and are
  // checked.
  loaded_.protocol = 9;  // no line chosen
  const std::string before = test::ReadFile(ini_);
  auto d = Open();
  Edit(*d, "stationNo").clear();
  Edit(*d, "groundAddress").setText("999.300.1.x");
  Click(*d, "confirm");
  // The problems come in display order, line, servers, then station, and not in the order the
  // fields were spoiled above.
  EXPECT_THAT(boxes_.Texts(), ElementsAre("以下3项设置有误，未保存：\n请选择通信线路\n"
                                          "地面服务器IP地址'999.300.1.x'不是有效的IPv4地址（如10.1.2.3）\n小站号不能为空"));
  // The missing choice of line is marked on the buttons, here looked up on the first of them.
  EXPECT_TRUE(Find<QRadioButton>(*d, "ground").property("invalid").toBool());
  EXPECT_EQ(test::ReadFile(ini_), before);

  Click(*d, "ground");
  Edit(*d, "stationNo").setText("0042");
  Edit(*d, "groundAddress").setText("10.9.9.9");
  // The second confirmation checks every field anew, and that is what takes the marks away.
  Click(*d, "confirm");
  EXPECT_EQ(d->result(), QDialog::Accepted);
  for (const char* field : {"stationNo", "groundAddress"}) {
    EXPECT_FALSE(Edit(*d, field).property("invalid").toBool()) << field;
  }
  EXPECT_EQ(Written().station_no, "0042");
  EXPECT_EQ(Written().protocol, 1);
}

// The satellite address is not used by the ground line: disabled, it is not
// checked, and kept as it was.
TEST_F(ConfigDialogTest, TheAddressOfALineNotChosenIsKeptUnchecked) {
  loaded_.satellite_address = "sat.example";
  auto d = Open();
  // The loaded line uses both addresses, and with it sat.example would be refused as no IPv4
  // address. Choosing the ground line turns that field off first.
  Click(*d, "ground");
  Click(*d, "confirm");
  EXPECT_THAT(boxes_.shown, IsEmpty());
  EXPECT_EQ(Written().satellite_address, "sat.example");
}

// Opening the dialog again in the same run shows what the file holds now: a
// second save keeps the first one's changes. The restart notice comes when
// the file's settings differ from those the station runs with.
TEST_F(ConfigDialogTest, ASecondSaveKeepsTheFirst) {
  // File and running settings have to agree at the start, or the first run would already show the
  // restart label.
  WriteSettingsFile(loaded_);
  const StationSettings running = loaded_;
  auto run = [&](std::function<void(QDialog&)> act) {
    // The timer fires once the dialog's own event loop runs, inside RunConfigurationDialog. The
    // action has to end the dialog, or the call does not return.
    QTimer::singleShot(0, [act] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      act(*dialog);
    });
    return RunConfigurationDialog(running, ini_.string(), LocalFileSystem(), boxes_, nullptr);
  };
  EXPECT_EQ(run([this](QDialog& d) {
              // isVisibleTo asks whether the label would show with its dialog, so the answer does
              // not depend on the dialog being on screen.
              EXPECT_FALSE(d.findChild<QLabel*>("restartPending")->isVisibleTo(&d));
              AddId(d, "REFUSED");
              Click(d, "confirm");
            }),
            ConfigDialogEnd::Written);
  EXPECT_THAT(boxes_.Texts(), ElementsAre(kRestartNotice));
  boxes_.shown.clear();

  EXPECT_EQ(run([](QDialog& d) {
              // The file now refuses one id more than the running settings do, so the label shows
              // as soon as the dialog opens.
              EXPECT_TRUE(d.findChild<QLabel*>("restartPending")->isVisibleTo(&d));
              EXPECT_THAT(Ids(d), ElementsAre("ABCDEF", "REFUSED"));
              Click(d, "clearOldFiles");
              Edit(d, "clearDays").setText("14");
              Click(d, "confirm");
            }),
            ConfigDialogEnd::Written);
  EXPECT_THAT(boxes_.Texts(), ElementsAre(kRestartNotice));
  // The id from the first save is still there after the second, which changed only the day count.
  EXPECT_THAT(Written().refused_ids, ElementsAre("ABCDEF", "REFUSED"));
  EXPECT_EQ(Written().clear_files_days, 14);

  // Saved back as the station runs: nothing waits for a restart.
  boxes_.shown.clear();
  EXPECT_EQ(run([](QDialog& d) {
              // Item 1 is REFUSED. Deleting it and clearing the box, which sets the days to 0,
              // undoes both earlier saves.
              Find<QListWidget>(d, "refusedIds").item(1)->setSelected(true);
              Click(d, "deleteRefusedId");
              Click(d, "clearOldFiles");
              Click(d, "confirm");
            }),
            ConfigDialogEnd::Written);
  // The file was written this time as well, but it now matches the running settings, so no notice
  // comes.
  EXPECT_THAT(boxes_.shown, IsEmpty());
}

// On a screen too small for it, the dialog takes the screen's free height
// and its settings scroll; 确认 and 取消 stay in view below them.
TEST_F(ConfigDialogTest, ADialogTallerThanTheScreenScrolls) {
  auto d = Open();
  d->show();
  // The sizes and positions read below are settled once the pending layout and show events have
  // run.
  QApplication::processEvents();
  const QRect screen = d->screen()->availableGeometry();
  EXPECT_LE(d->height(), screen.height());
  EXPECT_LE(d->width(), screen.width());
  auto& area = Find<QScrollArea>(*d, "settingsArea");
  const bool scrolls = area.verticalScrollBar()->maximum() > 0;
  // Holds on a large screen as well as on a small one: the area scrolls exactly when the content's
  // least height is more than the visible part.
  EXPECT_EQ(scrolls, area.widget()->minimumSizeHint().height() > area.viewport()->height());
  const QRect confirm = Find<QPushButton>(*d, "confirm").geometry();
  EXPECT_TRUE(d->rect().contains(confirm));
  EXPECT_FALSE(area.geometry().intersects(confirm));
}

TEST_F(ConfigDialogTest, FolderPickerStartsAtTheFolderAndACancelChangesNothing) {
  auto d = Open();
  // picked_ is still empty, which stands for a cancelled picker, so the field keeps its folder.
  Click(*d, "pickReceiveFolder");
  EXPECT_EQ(Edit(*d, "receiveFolder").text().toStdString(), loaded_.receive_folder);
  picked_ = QStringLiteral("/srv/in");
  Click(*d, "pickSendFolder");
  // Both calls are noted, the cancelled one too, and each started at the folder its own field
  // held.
  EXPECT_THAT(picker_starts_, ElementsAre(loaded_.receive_folder, loaded_.send_folder));
  // Shown as picked; the final '/' is added when the dialog is confirmed.
  EXPECT_EQ(Edit(*d, "sendFolder").text(), "/srv/in");
}

// The opener of an unconfigured station: the restart notice after a written
// file only; cancel writes nothing; a failed write is reported and the
// dialog stays open.
TEST_F(ConfigDialogTest, OpenerShowsTheRestartNoticeOnlyAfterTheFileWasWritten) {
  WriteSettingsFile(loaded_);  // the folders of the test's own, which exist
  const std::string before = test::ReadFile(ini_);
  auto run = [&](std::function<void(QDialog&)> act) {
    QTimer::singleShot(0, [act] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      act(*dialog);
    });
    // No running settings, as for a station that is not configured yet, so a written file is
    // followed by the notice whatever it holds.
    return RunConfigurationDialog(std::nullopt, ini_.string(), LocalFileSystem(), boxes_, nullptr);
  };

  EXPECT_EQ(run([](QDialog& d) { d.reject(); }), ConfigDialogEnd::Cancelled);
  EXPECT_THAT(boxes_.shown, IsEmpty());
  EXPECT_EQ(test::ReadFile(ini_), before);

  // The temporary's place is taken by a folder: the write fails, even as root.
  fs::create_directories(ini_.string() + ".tmp");
  EXPECT_EQ(run([](QDialog& d) {
              Find<QLineEdit>(d, "stationNo").setText("0099");
              Click(d, "confirm");
              // Still open after the failed write, so the dialog has to be rejected by hand for
              // the call to return.
              EXPECT_TRUE(d.isVisible());
              d.reject();
            }),
            ConfigDialogEnd::Cancelled);
  // The folders exist and bring no questions, so the failed write accounts for the single box; a
  // cancelled dialog adds no notice.
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_THAT(boxes_.shown[0].text, ::testing::StartsWith("写配置文件" + ini_.string() + "失败："));
  // The system's own reason, that the path is a directory, is passed on in the box.
  EXPECT_THAT(boxes_.shown[0].text, ::testing::HasSubstr(std::strerror(EISDIR)));
  EXPECT_EQ(boxes_.shown[0].style, BoxStyle::Error);
  EXPECT_EQ(test::ReadFile(ini_), before);
  fs::remove(ini_.string() + ".tmp");

  boxes_.shown.clear();
  // With the folder out of the way the same change is written.
  EXPECT_EQ(run([](QDialog& d) {
              Find<QLineEdit>(d, "stationNo").setText("0099");
              Click(d, "confirm");
            }),
            ConfigDialogEnd::Written);
  // Compared with the words themselves, so a change to kRestartNotice has to be made here too.
  EXPECT_THAT(boxes_.Texts(), ElementsAre("请重新启动该通信软件,使设置有效!"));
  EXPECT_EQ(boxes_.shown[0].caption, "Veltra");
  EXPECT_EQ(boxes_.shown[0].style, BoxStyle::Warning);
  EXPECT_EQ(Written().station_no, "0099");
}

}  // namespace
}  // namespace veltra::desktop
