/*
 * Checks the configuration reader, writer, server list and dump against INI text held in memory,
 * without touching a file on disk. Most reading tests pass a few lines through Read and compare
 * the record and its notes. The writing tests fill an IniFile from SampleConf, compare its bytes
 * and often read them back. The last tests walk kSettingRows itself, so a row added to the table
 * is covered without a new test.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "text/gbk_text.h"
#include "tests/support/log_capture.h"

namespace veltra {
namespace {

// Puts the section header in front, since keys outside [CONFIG] are not found. The body is taken
// as GBK bytes, so Chinese text has to be converted before it is passed in.
ConfigReading Read(const std::string& body) { return ReadConfig(IniFile::FromBytes("[CONFIG]\r\n" + body)); }

TEST(ReadConfigTest, MissingFileGivesDefaultsAndNoStation) {
  // An IniFile without lines has no CONFIG section, so each lookup falls back to the member's own
  // default.
  const StationSettings conf = ReadConfig(IniFile()).conf;
  EXPECT_EQ(conf.station_no, "");
  EXPECT_EQ(conf.ground_address, "127.0.0.1");
  EXPECT_EQ(conf.satellite_address, "127.0.0.2");
  EXPECT_EQ(conf.receive_folder, "../recv/");
  EXPECT_EQ(conf.send_folder, "../send/");
  EXPECT_EQ(conf.clear_files_days, 0);
  EXPECT_EQ(conf.send_type, 1);
  EXPECT_EQ(conf.protocol, 1);
  EXPECT_EQ(conf.user_type, 0);
  EXPECT_TRUE(conf.compress);
  EXPECT_FALSE(conf.delete_ok_flag);
  EXPECT_EQ(conf.refused_count, 0);
  EXPECT_TRUE(conf.refused_ids.empty());
  EXPECT_EQ(conf.tls_min_version, "1.2");
  EXPECT_TRUE(conf.master_cert_check);
  EXPECT_EQ(conf.master_cert_name, "");
  EXPECT_FALSE(conf.atomic_delivery);
}

TEST(ReadConfigTest, MasterCertificateKeysReadAndWriteBack) {
  const StationSettings conf = Read("MasterCertCheck=0\r\nMasterCertName=master.fund.example\r\n").conf;
  EXPECT_FALSE(conf.master_cert_check);
  EXPECT_EQ(conf.master_cert_name, "master.fund.example");
  // Writing into an empty file creates the section first, so the record can be read back from it.
  IniFile file;
  WriteConfig(file, conf);
  const StationSettings back = ReadConfig(file).conf;
  EXPECT_FALSE(back.master_cert_check);
  EXPECT_EQ(back.master_cert_name, "master.fund.example");
  // Anything but 0 keeps the check on, as with the file's other switches.
  EXPECT_TRUE(Read("MasterCertCheck=2\r\n").conf.master_cert_check);
}

// The last two cases show that -1 counts as 0 and that an empty value is 0, not a missing key. Key
// case and the blanks around "=" make no difference.
TEST(ReadConfigTest, AtomicDeliveryReadsAsTheOtherSwitchesAndWritesBack) {
  struct Case {
    const char* line;
    bool on;
  } cases[] = {{"AtomicDelivery=1\r\n", true},    {"atomicdelivery = 1\r\n", true},
               {"AtomicDelivery=5\r\n", true},    {"AtomicDelivery=0\r\n", false},
               {"AtomicDelivery=-1\r\n", false},  {"AtomicDelivery=\r\n", false}};
  for (const Case& c : cases) {
    const StationSettings conf = Read(c.line).conf;
    EXPECT_EQ(conf.atomic_delivery, c.on) << c.line;
    IniFile file;
    WriteConfig(file, conf);
    // The written line has the table's spelling of the key and a plain 1 or 0, whatever number was
    // read: 5 comes back as 1.
    EXPECT_NE(file.Bytes().find(c.on ? "AtomicDelivery=1\r\n" : "AtomicDelivery=0\r\n"), std::string::npos);
    EXPECT_EQ(ReadConfig(file).conf.atomic_delivery, c.on) << c.line;
  }
}

// The limits seen here are 15 bytes for the station number and the address and 63 for the folders.
// The address has 18 characters and loses its last three. The reader adds no slash to a cut
// folder; that is the writer's part.
TEST(ReadConfigTest, ValuesAreCutToTheirReadCapacities) {
  const std::string folder70(70, 'f');
  const StationSettings conf = Read("IPNu=12345678901234567890\r\nRecvFilePath=" + folder70 + "\r\nSendFilePath=" + folder70 +
                            "\r\nIPaddr=1234567890.1234567\r\n")
                           .conf;
  EXPECT_EQ(conf.station_no, "123456789012345");
  EXPECT_EQ(conf.receive_folder, std::string(63, 'f'));
  EXPECT_EQ(conf.send_folder, std::string(63, 'f'));
  EXPECT_EQ(conf.ground_address, "1234567890.1234");
}

TEST(ReadConfigTest, IntegersAndBooleans) {
  const StationSettings conf =
      Read("Compress=7\r\nDeleteOKFlag=2\r\nClearFiles_Day=-3\r\nProtocol=3\r\nUsrType=3\r\nSendType=0\r\n").conf;
  EXPECT_TRUE(conf.compress);
  EXPECT_TRUE(conf.delete_ok_flag);
  EXPECT_EQ(conf.clear_files_days, 0);
  EXPECT_EQ(conf.protocol, 3);
  EXPECT_EQ(conf.user_type, 3);
  EXPECT_EQ(conf.send_type, 0);
  // Compress is on by default, so only a 0 proves that the key is read at all.
  EXPECT_FALSE(Read("Compress=0\r\n").conf.compress);
}

// The 5 in the file is ignored in favour of the ids found. The value splits into "", "", "AB ", "
// CD" and "", and the empty pieces are skipped without a note.
TEST(ReadConfigTest, RefusedIdsAreCountedAsRead) {
  const ConfigReading reading = Read("RefuseFileNum=5\r\nRefuseFileName=,,AB , CD,\r\n");
  EXPECT_EQ(reading.conf.refused_ids, (std::vector<std::string>{"AB", "CD"}));
  EXPECT_EQ(reading.conf.refused_count, 2);
  EXPECT_TRUE(reading.notes.empty());
}

TEST(ReadConfigTest, RefusedIdsKeepTheirChineseCharacters) {
  // The blanks around the first id are trimmed while the text is still GBK; the ids are then
  // compared as UTF-8.
  const std::string value = *Utf8ToGbk(" 基金 ,净值");
  const StationSettings conf = Read("RefuseFileName=" + value + "\r\n").conf;
  EXPECT_EQ(conf.refused_ids, (std::vector<std::string>{"基金", "净值"}));
}

TEST(ReadConfigTest, TooManyAndTooLongRefusedIdsAreBoundedWithNotes) {
  std::string ids;
  // Makes ID0 to ID32 with a comma after each. ID0 to ID29 are kept, ID30 to ID32 give one note
  // each, and the empty piece after the last comma gives none.
  for (int i = 0; i < 33; ++i) ids += "ID" + std::to_string(i) + ",";
  ConfigReading many = Read("RefuseFileName=" + ids + "\r\n");
  ASSERT_EQ(many.conf.refused_ids.size(), 30u);
  EXPECT_EQ(many.conf.refused_count, 30);
  EXPECT_EQ(many.conf.refused_ids.back(), "ID29");
  EXPECT_EQ(many.notes.size(), 3u);

  // The long id is cut from 70 to 64 characters with one note, and the id after it is read as
  // usual.
  const std::string long_id(70, 'x');
  ConfigReading longer = Read("RefuseFileName=" + long_id + ",B\r\n");
  ASSERT_EQ(longer.conf.refused_ids.size(), 2u);
  EXPECT_EQ(longer.conf.refused_ids[0], std::string(64, 'x'));
  EXPECT_EQ(longer.notes.size(), 1u);
}

TEST(ReadConfigTest, BadInputIsReadWithoutHarm) {
  std::string garbage = "IPNu=\x01\x02\xff\xfe\x80\r\nProtocol=\xff\xff\r\n";
  // A line without "=" has no key, so its length does not matter.
  garbage += std::string(5000, 'R') + "\r\n";
  garbage += "RefuseFileName=" + std::string(5000, ',') + "\r\n";
  const ConfigReading reading = Read(garbage);
  // The station number is cut to 15 GBK bytes, and a byte turns into at most three bytes of UTF-8,
  // which gives the bound of 45.
  EXPECT_LE(reading.conf.station_no.size(), 15u * 3);
  // The value is there but has no digits, so it reads as 0 and not as the default 1.
  EXPECT_EQ(reading.conf.protocol, 0);
  EXPECT_TRUE(reading.conf.refused_ids.empty());
}

struct ProtocolCase {
  int32_t protocol;
  std::vector<std::string> lines;  // line names in order
};

class ServerListTest : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ServerListTest, ProtocolChoosesLinesInOrder) {
  // The two addresses differ, so an entry built with the wrong line's address fails below.
  StationSettings conf;
  conf.station_no = "88";
  conf.ground_address = "10.0.0.1";
  conf.satellite_address = "10.0.0.2";
  conf.protocol = GetParam().protocol;
  const ServerList list = BuildServerList(conf);
  std::vector<std::string> lines;
  for (const ServerEntry& e : list) {
    lines.push_back(e.line_name);
    EXPECT_EQ(e.station_no, "88");
    EXPECT_EQ(e.address, e.is_ground ? "10.0.0.1" : "10.0.0.2");
    EXPECT_EQ(e.line_name, e.is_ground ? "地面" : "卫星");
  }
  // Comparing the whole vector checks the order and the number of servers together.
  EXPECT_EQ(lines, GetParam().lines);
}

// 9 and -1 lie outside the known protocols and give an empty list. A -1 can only be set in code,
// since the reader turns negative numbers into 0.
INSTANTIATE_TEST_SUITE_P(Protocols, ServerListTest,
                         ::testing::Values(ProtocolCase{0, {"卫星"}}, ProtocolCase{1, {"地面"}},
                                           ProtocolCase{2, {"地面", "卫星"}}, ProtocolCase{3, {"卫星", "地面"}},
                                           ProtocolCase{9, {}}, ProtocolCase{-1, {}}));

// Two details matter to the tests: send_folder lacks the final slash that receive_folder has, and
// refused_count keeps its default 0 although there are two ids.
StationSettings SampleConf() {
  StationSettings conf;
  conf.station_no = "123";
  conf.ground_address = "1.2.3.4";
  conf.satellite_address = "5.6.7.8";
  conf.send_folder = "/srv/send";
  conf.receive_folder = "/srv/recv/";
  conf.clear_files_days = 30;
  conf.send_type = 2;
  conf.protocol = 2;
  conf.user_type = 3;
  conf.compress = false;
  conf.delete_ok_flag = true;
  conf.refused_ids = {"AB", "CD"};
  return conf;
}

// The socket's receive buffer: the kernel's sizing unless a size is given;
// a negative one reads as 0, as every number of the file does.
TEST(ReadConfigTest, ReceiveBufferSizeIsTheKernelsUnlessGiven) {
  struct Case {
    const char* lines;
    int32_t bytes;
  };
  const Case cases[] = {
      {"", 0},
      {"RecvBufferSize=8192\r\n", 8192},
      {"recvbuffersize= 65536 \r\n", 65536},
      {"RecvBufferSize=0\r\n", 0},
      {"RecvBufferSize=\r\n", 0},
      {"RecvBufferSize=-1\r\n", 0},
      {"RecvBufferSize=99999999999\r\n", INT32_MAX},
  };
  for (const Case& c : cases) {
    const ConfigReading reading = Read(c.lines);
    EXPECT_EQ(reading.conf.receive_buffer_size, c.bytes) << c.lines;
    // Not even the size clamped to INT32_MAX leaves a note; notes come from the refused ids alone.
    EXPECT_TRUE(reading.notes.empty()) << c.lines;
  }

  IniFile file;
  StationSettings conf;
  conf.receive_buffer_size = 8192;
  WriteConfig(file, conf);
  EXPECT_EQ(ReadConfig(file).conf.receive_buffer_size, 8192);
}

TEST(WriteConfigTest, NewFileListsEveryKeyInOrder) {
  IniFile file;
  WriteConfig(file, SampleConf());
  // The send folder has gained its slash, and RefuseFileNum is 2 because the writer counts the ids
  // instead of taking refused_count.
  const std::string pinned =
      "[CONFIG]\r\nIPNu=123\r\nIPaddr=1.2.3.4\r\nX25addr=5.6.7.8\r\nSendFilePath=/srv/send/\r\n"
      "RecvFilePath=/srv/recv/\r\nClearFiles_Day=30\r\nSendType=2\r\nProtocol=2\r\nUsrType=3\r\n"
      "Compress=0\r\nDeleteOKFlag=1\r\nRefuseFileNum=2\r\nRefuseFileName=AB,CD\r\n"
      "MasterCertCheck=1\r\nMasterCertName=\r\nAtomicDelivery=0\r\nRecvBufferSize=0\r\n";
  // Keys added since follow in the table's order.
  std::string expected = pinned;
  bool after_pinned = false;
  for (const SettingRow& row : kSettingRows) {
    // The flag is raised after this check, so the RecvBufferSize row, already in the pinned text,
    // is not added twice.
    if (after_pinned && row.written) expected += std::string(row.key) + "=" + WrittenValue(row, SampleConf()) + "\r\n";
    after_pinned = after_pinned || row.key == "RecvBufferSize";
  }
  EXPECT_EQ(file.Bytes(), expected);
}

TEST(WriteConfigTest, ExistingFileKeepsItsOtherLinesAndReadsBackTheSame) {
  // The lower-case key is replaced where it stands and takes the table's spelling. TlsMinVersion
  // is not written, so its 1.1 stays although the record holds another value, and the new keys
  // follow after it.
  IniFile file = IniFile::FromBytes("; written by hand\r\n[CONFIG]\r\nprotocol=1\r\nTlsMinVersion=1.1\r\n");
  StationSettings conf = SampleConf();
  conf.refused_ids.clear();
  WriteConfig(file, conf);
  const std::string bytes = file.Bytes();
  EXPECT_EQ(bytes.rfind("; written by hand\r\n[CONFIG]\r\nProtocol=2\r\nTlsMinVersion=1.1\r\nIPNu=123\r\n", 0), 0u);
  // An empty list still writes both keys, which clears ids an older file may hold.
  EXPECT_NE(bytes.find("RefuseFileNum=0\r\nRefuseFileName=\r\n"), std::string::npos);
  const StationSettings back = ReadConfig(file).conf;
  EXPECT_EQ(back.station_no, conf.station_no);
  // The folder comes back with the slash the writer added, so it differs from the one in conf.
  EXPECT_EQ(back.send_folder, "/srv/send/");
  EXPECT_EQ(back.protocol, 2);
  EXPECT_EQ(back.delete_ok_flag, true);
  EXPECT_EQ(back.tls_min_version, "1.1");
}

TEST(DumpConfigTest, WritesTheFileOnlyInOrder) {
  test::LogCapture capture;
  DumpConfig(SampleConf(), capture.log);
  // The dump must reach the log file without showing up among the captured messages.
  EXPECT_TRUE(capture.Messages().empty());
  const std::string text = capture.FileText();
  // RefuseFilenum is 0 beside two ids because the dump shows the stored member, which SampleConf
  // leaves unset. The send folder appears as held, without a slash.
  const char* expected[] = {"ConfStr.RecvFilePath=/srv/recv/", "ConfStr.SendFilePath=/srv/send",
                            "ConfStr.IPNu=123",       "ConfStr.IPaddr=1.2.3.4",
                            "ConfStr.X25addr=5.6.7.8", "ConfStr.ClearFiles_Day=30",
                            "ConfStr.SendType=2",     "ConfStr.Protocol=2",
                            "ConfStr.UsrType=3",      "ConfStr.Compress=0",
                            "ConfStr.DeleteOk=1",     "ConfStr.RefuseFilenum=0",
                            "Refuse File Name=AB",    "Refuse File Name=CD",
                            "ConfStr.MasterCertCheck=1", "ConfStr.MasterCertName=",
                            "ConfStr.AtomicDelivery=0", "ConfStr.RecvBufferSize=0",
                            "ConfStr.TlsMinVersion=1.2"};
  size_t at = 0;
  for (const char* line : expected) {
    // The leading blanks and the line end pin the whole line, so "MasterCertName=" matches only an
    // empty value. Starting each search at the last hit checks the order.
    const size_t found = text.find(std::string("  ") + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
}

// The table's promises that the reader, the writer and the dump rely on.
TEST(SettingRowsTest, KeysAndDumpPlacesAreEachUsedOnce) {
  std::set<std::string> keys;
  std::set<int> places;
  for (const SettingRow& row : kSettingRows) {
    // IniFile matches keys without regard to case, so two keys that differ only in case would
    // share one line.
    std::string lower(row.key);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(keys.insert(lower).second) << row.key;
    if (!row.dump_name.empty()) {
      EXPECT_TRUE(places.insert(row.dump_place).second) << row.key;
    }
  }
}

// Every row of the table reads back what was written, and a file without
// the key leaves the member's own default.
TEST(SettingRowsTest, EveryWrittenRowRoundTrips) {
  IniFile file;
  WriteConfig(file, SampleConf());
  const StationSettings back = ReadConfig(file).conf;
  const StationSettings defaults = ReadConfig(IniFile()).conf;
  for (const SettingRow& row : kSettingRows) {
    if (!row.written) continue;
    // Both sides go through WrittenValue, so a folder that gained its slash on the way still
    // compares equal.
    EXPECT_EQ(WrittenValue(row, back), WrittenValue(row, SampleConf())) << row.key;
    EXPECT_EQ(WrittenValue(row, defaults), WrittenValue(row, StationSettings{})) << row.key;
  }
}

}  // namespace
}  // namespace veltra
