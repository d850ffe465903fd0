#include "config/config_file.h"

#include <gtest/gtest.h>

#include "text/gbk_text.h"
#include "tests/support/log_capture.h"

namespace veltra {
namespace {

ConfigReading Read(const std::string& body) { return ReadConfig(IniFile::FromBytes("[CONFIG]\r\n" + body)); }

TEST(ReadConfigTest, MissingFileGivesDefaultsAndNoStation) {
  const ConfStr conf = ReadConfig(IniFile()).conf;
  EXPECT_EQ(conf.IPNu, "");
  EXPECT_EQ(conf.IPaddr, kDefaultGroundAddress);
  EXPECT_EQ(conf.X25addr, kDefaultSatelliteAddress);
  EXPECT_EQ(conf.RecvFilePath, kDefaultRecvFilePath);
  EXPECT_EQ(conf.SendFilePath, kDefaultSendFilePath);
  EXPECT_EQ(conf.ClearFiles_Day, 0);
  EXPECT_EQ(conf.SendType, 1);
  EXPECT_EQ(conf.Protocol, 1);
  EXPECT_EQ(conf.UsrType, 0);
  EXPECT_TRUE(conf.Compress);
  EXPECT_FALSE(conf.DeleteOk);
  EXPECT_EQ(conf.RefuseFilenum, 0);
  EXPECT_TRUE(conf.RefuseFileName.empty());
  EXPECT_EQ(conf.TlsMinVersion, "1.2");
}

TEST(ReadConfigTest, ValuesAreCutToTheirReadCapacities) {
  const std::string folder70(70, 'f');
  const ConfStr conf = Read("IPNu=12345678901234567890\r\nRecvFilePath=" + folder70 + "\r\nSendFilePath=" + folder70 +
                            "\r\nIPaddr=1234567890.1234567\r\n")
                           .conf;
  EXPECT_EQ(conf.IPNu, "123456789012345");
  EXPECT_EQ(conf.RecvFilePath, std::string(63, 'f'));
  EXPECT_EQ(conf.SendFilePath, std::string(63, 'f'));
  EXPECT_EQ(conf.IPaddr, "1234567890.1234");
}

TEST(ReadConfigTest, IntegersAndBooleans) {
  const ConfStr conf =
      Read("Compress=7\r\nDeleteOKFlag=2\r\nClearFiles_Day=-3\r\nProtocol=3\r\nUsrType=3\r\nSendType=0\r\n").conf;
  EXPECT_TRUE(conf.Compress);
  EXPECT_TRUE(conf.DeleteOk);
  EXPECT_EQ(conf.ClearFiles_Day, 0);
  EXPECT_EQ(conf.Protocol, 3);
  EXPECT_EQ(conf.UsrType, 3);
  EXPECT_EQ(conf.SendType, 0);
  EXPECT_FALSE(Read("Compress=0\r\n").conf.Compress);
}

TEST(ReadConfigTest, RefusedIdsAreCountedAsRead) {
  const ConfigReading reading = Read("RefuseFileNum=5\r\nRefuseFileName=,,AB , CD,\r\n");
  EXPECT_EQ(reading.conf.RefuseFileName, (std::vector<std::string>{"AB", "CD"}));
  EXPECT_EQ(reading.conf.RefuseFilenum, 2);
  EXPECT_TRUE(reading.notes.empty());
}

TEST(ReadConfigTest, RefusedIdsKeepTheirChineseCharacters) {
  const std::string value = *Utf8ToGbk(" 基金 ,净值");
  const ConfStr conf = Read("RefuseFileName=" + value + "\r\n").conf;
  EXPECT_EQ(conf.RefuseFileName, (std::vector<std::string>{"基金", "净值"}));
}

TEST(ReadConfigTest, TooManyAndTooLongRefusedIdsAreBoundedWithNotes) {
  std::string ids;
  for (int i = 0; i < 33; ++i) ids += "ID" + std::to_string(i) + ",";
  ConfigReading many = Read("RefuseFileName=" + ids + "\r\n");
  ASSERT_EQ(many.conf.RefuseFileName.size(), 30u);
  EXPECT_EQ(many.conf.RefuseFilenum, 30);
  EXPECT_EQ(many.conf.RefuseFileName.back(), "ID29");
  EXPECT_EQ(many.notes.size(), 3u);

  const std::string long_id(70, 'x');
  ConfigReading longer = Read("RefuseFileName=" + long_id + ",B\r\n");
  ASSERT_EQ(longer.conf.RefuseFileName.size(), 2u);
  EXPECT_EQ(longer.conf.RefuseFileName[0], std::string(64, 'x'));
  EXPECT_EQ(longer.notes.size(), 1u);
}

TEST(ReadConfigTest, BadInputIsReadWithoutHarm) {
  std::string garbage = "IPNu=\x01\x02\xff\xfe\x80\r\nProtocol=\xff\xff\r\n";
  garbage += std::string(5000, 'R') + "\r\n";
  garbage += "RefuseFileName=" + std::string(5000, ',') + "\r\n";
  const ConfigReading reading = Read(garbage);
  EXPECT_LE(reading.conf.IPNu.size(), 15u * 3);
  EXPECT_EQ(reading.conf.Protocol, 0);
  EXPECT_TRUE(reading.conf.RefuseFileName.empty());
}

struct ProtocolCase {
  int32_t protocol;
  std::vector<std::string> lines;  // line names in order
};

class ServerListTest : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ServerListTest, ProtocolChoosesLinesInOrder) {
  ConfStr conf;
  conf.IPNu = "88";
  conf.IPaddr = "10.0.0.1";
  conf.X25addr = "10.0.0.2";
  conf.Protocol = GetParam().protocol;
  const ServerList list = BuildServerList(conf);
  std::vector<std::string> lines;
  for (const ServerEntry& e : list) {
    lines.push_back(e.LineName);
    EXPECT_EQ(e.StationNo, "88");
    EXPECT_EQ(e.Address, e.IsGround ? "10.0.0.1" : "10.0.0.2");
    EXPECT_EQ(e.LineName, e.IsGround ? "地面" : "卫星");
  }
  EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ServerListTest,
                         ::testing::Values(ProtocolCase{0, {"卫星"}}, ProtocolCase{1, {"地面"}},
                                           ProtocolCase{2, {"地面", "卫星"}}, ProtocolCase{3, {"卫星", "地面"}},
                                           ProtocolCase{9, {}}, ProtocolCase{-1, {}}));

ConfStr SampleConf() {
  ConfStr conf;
  conf.IPNu = "123";
  conf.IPaddr = "1.2.3.4";
  conf.X25addr = "5.6.7.8";
  conf.SendFilePath = "/srv/send";
  conf.RecvFilePath = "/srv/recv/";
  conf.ClearFiles_Day = 30;
  conf.SendType = 2;
  conf.Protocol = 2;
  conf.UsrType = 3;
  conf.Compress = false;
  conf.DeleteOk = true;
  conf.RefuseFileName = {"AB", "CD"};
  return conf;
}

TEST(WriteConfigTest, NewFileListsEveryKeyInOrder) {
  IniFile file;
  WriteConfig(file, SampleConf());
  EXPECT_EQ(file.Bytes(),
            "[CONFIG]\r\nIPNu=123\r\nIPaddr=1.2.3.4\r\nX25addr=5.6.7.8\r\nSendFilePath=/srv/send/\r\n"
            "RecvFilePath=/srv/recv/\r\nClearFiles_Day=30\r\nSendType=2\r\nProtocol=2\r\nUsrType=3\r\n"
            "Compress=0\r\nDeleteOKFlag=1\r\nRefuseFileNum=2\r\nRefuseFileName=AB,CD\r\n");
}

TEST(WriteConfigTest, ExistingFileKeepsItsOtherLinesAndReadsBackTheSame) {
  IniFile file = IniFile::FromBytes("; written by hand\r\n[CONFIG]\r\nprotocol=1\r\nTlsMinVersion=1.1\r\n");
  ConfStr conf = SampleConf();
  conf.RefuseFileName.clear();
  WriteConfig(file, conf);
  const std::string bytes = file.Bytes();
  EXPECT_EQ(bytes.rfind("; written by hand\r\n[CONFIG]\r\nProtocol=2\r\nTlsMinVersion=1.1\r\nIPNu=123\r\n", 0), 0u);
  EXPECT_NE(bytes.find("RefuseFileNum=0\r\nRefuseFileName=\r\n"), std::string::npos);
  const ConfStr back = ReadConfig(file).conf;
  EXPECT_EQ(back.IPNu, conf.IPNu);
  EXPECT_EQ(back.SendFilePath, "/srv/send/");
  EXPECT_EQ(back.Protocol, 2);
  EXPECT_EQ(back.DeleteOk, true);
  EXPECT_EQ(back.TlsMinVersion, "1.1");
}

TEST(DumpConfigTest, WritesTheFileOnlyInOrder) {
  test::LogCapture capture;
  DumpConfig(SampleConf(), capture.log);
  EXPECT_TRUE(capture.Messages().empty());
  const std::string text = capture.FileText();
  const char* expected[] = {"ConfStr.RecvFilePath=/srv/recv/", "ConfStr.SendFilePath=/srv/send",
                            "ConfStr.IPNu=123",       "ConfStr.IPaddr=1.2.3.4",
                            "ConfStr.X25addr=5.6.7.8", "ConfStr.ClearFiles_Day=30",
                            "ConfStr.SendType=2",     "ConfStr.Protocol=2",
                            "ConfStr.UsrType=3",      "ConfStr.Compress=0",
                            "ConfStr.DeleteOk=1",     "ConfStr.RefuseFilenum=0",
                            "Refuse File Name=AB",    "Refuse File Name=CD"};
  size_t at = 0;
  for (const char* line : expected) {
    const size_t found = text.find(std::string("  ") + line + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
}

}  // namespace
}  // namespace veltra
