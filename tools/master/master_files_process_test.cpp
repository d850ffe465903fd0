// The file work of the real veltra-master, through TLS and the station's
// own packet codec: listings, served files with every choice of data flags,
// the faults it makes on demand, a station that stops reading, and uploads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/gbk_text.h"
#include "link/wire_coding.h"
#include "tests/support/temp_dir.h"
#include "tools/master/gzip_files.h"
#include "tools/master/testing/master_process.h"
#include "tools/master/testing/test_station.h"
#include "transfer/file_dir_entry.h"
#include "transfer/file_messages.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using test::Received;
using test::TestStation;

const char* const kStation = "4711";
const char* const kOther = "4712";
const char* const kPassword = "Pw-7f3a-secret";

// Text-like bytes: the compressor has something to do, the cipher too.
Bytes Content(size_t size, uint32_t seed = 11) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>('a' + random() % 6);
  return bytes;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string NameOf(const FileDirEntry& entry) {
  return std::string(entry.name, strnlen(entry.name, kFileNameField));
}

template <size_t N>
Bytes Plain(const std::array<uint8_t, N>& packet) {
  return Bytes(packet.begin(), packet.end());
}

class MasterFilesTest : public ::testing::Test {
 protected:
  void StartMaster(std::vector<std::string> args = {}) {
    test::MasterSetup setup{{{kStation, kPassword}, {kOther, kPassword}}, false, std::move(args)};
    master_ = std::make_unique<test::MasterProcess>(temp_.path(), setup);
    ASSERT_TRUE(master_->started()) << master_->failure();
  }

  fs::path StationDir(const char* station = kStation) const {
    return master_->root() / "stations" / station;
  }
  void PutFile(const std::string& name, const Bytes& bytes, const char* station = kStation) {
    fs::create_directories(StationDir(station) / "outbox");
    test::WriteFile(StationDir(station) / "outbox" / name, AsText(bytes));
  }

  // Signed on, with the sign-on answer read; the listing that follows is not.
  std::unique_ptr<TestStation> SignOn(const char* station = kStation) {
    auto s = std::make_unique<TestStation>(master_->address(), master_->port());
    EXPECT_TRUE(s->connected());
    EXPECT_TRUE(s->SendLink(station, kPassword));
    for (const uint8_t type : {PKT_LINK, PKT_TIME, PKT_ACK_READY}) {
      const auto answer = s->Next();
      EXPECT_TRUE(answer && answer->header.Type == type) << "waiting for type " << int{type};
    }
    return s;
  }

  // The entries of the next PKT_FILE_DIR packets, read until none follows.
  static std::vector<FileDirEntry> Listing(TestStation& station) {
    std::vector<FileDirEntry> entries;
    for (std::chrono::milliseconds limit = 5s;; limit = 300ms) {
      const std::optional<Received> r = station.Next(limit);
      if (!r) break;
      EXPECT_EQ(r->header.Type, PKT_FILE_DIR);
      for (size_t at = 0; at + kFileDirEntrySize <= r->payload.size(); at += kFileDirEntrySize) {
        FileDirEntry entry;
        DecodeFileDirEntry(std::span(r->payload).subspan(at), entry);
        entries.push_back(entry);
      }
    }
    return entries;
  }

  static const FileDirEntry& Find(const std::vector<FileDirEntry>& entries,
                                  const std::string& name) {
    for (const FileDirEntry& e : entries) {
      if (NameOf(e) == name) return e;
    }
    ADD_FAILURE() << name << " is not listed";
    static const FileDirEntry none;
    return none;
  }

  // What the master sends for a request from offset: a begin, then data up
  // to the last chunk. flags collects the data packets' flags as they came.
  static Bytes Fetch(TestStation& station, uint16_t id, uint32_t offset,
                     std::vector<uint8_t>* flags = nullptr) {
    EXPECT_TRUE(station.SendPlain(Plain(BuildFileRequestPacket({id, 0, "", offset}))));
    const std::optional<Received> begin = station.Next();
    EXPECT_TRUE(begin && begin->header.Type == PKT_FILE_BEGIN);
    if (!begin || begin->header.Type != PKT_FILE_BEGIN) return {};
    EXPECT_EQ(ReadFileBegin(begin->payload)->present, 1);
    Bytes data;
    for (;;) {
      const std::optional<Received> r = station.Next();
      if (!r) {
        ADD_FAILURE() << "the data stop after " << data.size() << " bytes";
        return data;
      }
      EXPECT_EQ(r->header.Type, PKT_FILE_DATA);
      const std::optional<FileData> d = ReadFileData(r->payload);
      EXPECT_EQ(d->offset, offset + data.size());
      data.insert(data.end(), d->data.begin(), d->data.end());
      if (flags != nullptr) flags->push_back(r->header.Flags);
      if ((r->header.Flags & PF_LAST) != 0) return data;
    }
  }

  // Data bytes that arrive until the connection ends.
  static Bytes DataUntilClosed(TestStation& station) {
    Bytes data;
    while (const std::optional<Received> r = station.Next(5s)) {
      if (r->header.Type != PKT_FILE_DATA) continue;
      const std::optional<FileData> d = ReadFileData(r->payload);
      data.insert(data.end(), d->data.begin(), d->data.end());
    }
    return data;
  }

  test::TempDir temp_;
  std::unique_ptr<test::MasterProcess> master_;
};

TEST_F(MasterFilesTest, ServedFilesSurviveTheCodecWithEveryChoiceOfDataFlags) {
  const Bytes content = Content(30000);
  struct Case {
    const char* option;
    uint8_t flags;
  };
  for (const Case& c :
       {Case{"checksum", PF_CHECKSUM}, Case{"none", 0}, Case{"compress", PF_COMPRESS},
        Case{"encrypt", PF_ENCRYPT},
        Case{"compress,encrypt,checksum", PF_COMPRESS | PF_ENCRYPT | PF_CHECKSUM}}) {
    master_.reset();
    StartMaster({"--data-flags", c.option});
    PutFile("report.txt", content);
    PutFile("报表.txt", Content(5000, 2));
    test::WriteFile(StationDir() / "outbox" / ".manifest", "报表.txt gzip open\n");
    auto station = SignOn();
    const std::vector<FileDirEntry> entries = Listing(*station);
    ASSERT_EQ(entries.size(), 2u) << c.option;
    const FileDirEntry& report = Find(entries, "report.txt");
    EXPECT_EQ(report.flags, FF_AUTO);
    EXPECT_EQ(report.size, 30000u);

    std::vector<uint8_t> flags;
    EXPECT_EQ(Fetch(*station, report.id, 5000, &flags),
              Bytes(content.begin() + 5000, content.end()))
        << c.option;
    ASSERT_EQ(flags.size(), 7u);  // 25000 bytes in chunks of 4074
    for (size_t i = 0; i < flags.size(); ++i) {
      EXPECT_EQ(flags[i] & (PF_ENCRYPT | PF_CHECKSUM), c.flags & (PF_ENCRYPT | PF_CHECKSUM))
          << c.option;
      EXPECT_EQ(flags[i] & PF_LAST, i + 1 == flags.size() ? PF_LAST : 0);
    }
    if ((c.flags & PF_COMPRESS) != 0) {
      EXPECT_EQ(flags[0] & PF_COMPRESS, PF_COMPRESS);
    }

    // The gzip entry: the station receives the gzip form and unpacks it.
    const FileDirEntry& gz = Find(entries, *Utf8ToGbk("报表.txt"));
    EXPECT_EQ(gz.flags, FF_AUTO | FF_GZIP);
    EXPECT_EQ(gz.attributes, FA_OPEN);
    const Bytes packed = Fetch(*station, gz.id, 0);
    EXPECT_EQ(packed.size(), gz.gzipSize);
    test::WriteFile(temp_ / "got.gz", AsText(packed));
    std::string error;
    ASSERT_TRUE(GunzipFile(temp_ / "got.gz", temp_ / "got", error)) << error;
    EXPECT_EQ(test::ReadFile(temp_ / "got"), AsText(Content(5000, 2)));

    ASSERT_TRUE(station->SendPlain(Plain(BuildFileDonePacket(report.id))));
    EXPECT_TRUE(master_->process().WaitForOutput("the station confirms report.txt", 5s));
    EXPECT_THAT(test::ReadFile(StationDir() / "received.log"), HasSubstr("\treport.txt\t30000\t"));
  }
}

TEST_F(MasterFilesTest, ListingFollowsTheOutboxAndMissingFilesAreNotPresent) {
  StartMaster();
  PutFile("a.txt", Content(10));
  auto station = SignOn();
  const std::vector<FileDirEntry> first = Listing(*station);
  ASSERT_EQ(first.size(), 1u);
  PutFile("b.txt", Content(20));
  const std::vector<FileDirEntry> second = Listing(*station);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(Find(second, "a.txt").id, first[0].id);

  fs::remove(StationDir() / "outbox" / "b.txt");
  Listing(*station);  // the change is listed again
  ASSERT_TRUE(
      station->SendPlain(Plain(BuildFileRequestPacket({Find(second, "b.txt").id, 0, "b.txt", 0}))));
  const std::optional<Received> begin = station->Next();
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->header.Type, PKT_FILE_BEGIN);
  EXPECT_EQ(ReadFileBegin(begin->payload)->present, 0);
}

TEST_F(MasterFilesTest, DropAfterBytesEndsEachConnectionAndTheNextOneResumes) {
  StartMaster({"--drop-after-bytes", "10000"});
  const Bytes content = Content(25000);
  PutFile("report.txt", content);
  Bytes got;
  uint16_t id = 0;
  for (int connection = 0; connection < 2; ++connection) {
    auto station = SignOn();
    id = Listing(*station).at(0).id;
    ASSERT_TRUE(station->SendPlain(
        Plain(BuildFileRequestPacket({id, 0, "", static_cast<uint32_t>(got.size())}))));
    const Bytes part = DataUntilClosed(*station);
    EXPECT_EQ(part.size(), 10000u);
    EXPECT_TRUE(station->closed());
    EXPECT_FALSE(station->closed_cleanly());
    got.insert(got.end(), part.begin(), part.end());
  }
  auto station = SignOn();
  Listing(*station);
  const Bytes rest = Fetch(*station, id, static_cast<uint32_t>(got.size()));
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, content);
  EXPECT_THAT(master_->process().Stdout(),
              HasSubstr("dropping the connection after its file data, without close_notify"));

  // Armed by command, for the next transfer only.
  EXPECT_EQ(master_->Control("drop-after 4711 100"),
            "ok 4711 is dropped after 100 bytes of its next transfer");
  ASSERT_TRUE(station->SendPlain(Plain(BuildFileRequestPacket({id, 0, "", 0}))));
  EXPECT_EQ(DataUntilClosed(*station), Bytes(content.begin(), content.begin() + 100));
}

TEST_F(MasterFilesTest, CorruptNextIsDroppedByTheStationsCodec) {
  StartMaster();
  PutFile("report.txt", Content(10000));
  auto station = SignOn();
  const uint16_t id = Listing(*station).at(0).id;
  EXPECT_EQ(master_->Control("corrupt-next 4711"),
            "ok the next data packet to 4711 goes out with a wrong checksum");
  ASSERT_TRUE(station->SendPlain(Plain(BuildFileRequestPacket({id, 0, "", 0}))));
  std::vector<uint32_t> offsets;
  while (const std::optional<Received> r = station->Next(2s)) {
    if (r->header.Type != PKT_FILE_DATA) continue;
    offsets.push_back(ReadFileData(r->payload)->offset);
    if ((r->header.Flags & PF_LAST) != 0) break;
  }
  EXPECT_EQ(offsets, (std::vector<uint32_t>{4074, 8148})) << master_->process().Stdout();
  EXPECT_EQ(station->undecodable(), 1);
  // The next request is served whole.
  EXPECT_EQ(Fetch(*station, id, 0), Content(10000));
}

TEST_F(MasterFilesTest, AStationThatStopsReadingHoldsUpNoOtherAndIsStillHeard) {
  StartMaster({"--idle-seconds", "1"});
  const Bytes big = Content(8 * 1024 * 1024, 5);
  PutFile("big.dat", big);
  PutFile("small.txt", Content(100), kOther);
  auto slow = SignOn();
  const uint16_t id = Listing(*slow).at(0).id;
  ASSERT_TRUE(slow->SendPlain(Plain(BuildFileRequestPacket({id, 0, "", 0}))));
  // The slow station reads nothing now, while the master has megabytes for it.
  std::this_thread::sleep_for(500ms);

  auto other = SignOn(kOther);
  const std::vector<FileDirEntry> listing = Listing(*other);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(Fetch(*other, listing[0].id, 0), Content(100));
  EXPECT_EQ(master_->Control("notice 4711 still there?"), "ok notice sent to 4711");

  // Its own packets are still read and handled while its data wait.
  ASSERT_TRUE(slow->SendPlain(Plain(BuildFileDonePacket(777))));
  EXPECT_TRUE(master_->process().WaitForOutput(
      "confirms id 777, which this connection has not listed", 5s));

  // Reading again, it gets the whole file, the notice somewhere within.
  Bytes data;
  bool notice = false;
  while (const std::optional<Received> r = slow->Next(10s)) {
    if (r->header.Type == PKT_NOTICE) notice = test::PayloadText(*r) == "still there?";
    if (r->header.Type == PKT_FILE_BEGIN) continue;
    if (r->header.Type != PKT_FILE_DATA) continue;
    const std::optional<FileData> d = ReadFileData(r->payload);
    ASSERT_EQ(d->offset, data.size());
    data.insert(data.end(), d->data.begin(), d->data.end());
    if ((r->header.Flags & PF_LAST) != 0) break;
    if (data.size() % (1024 * 1024) < 4074) master_->process().Stdout();
  }
  EXPECT_TRUE(notice);
  EXPECT_EQ(data.size(), big.size());
  EXPECT_TRUE(data == big);
  // Thousands of chunks, a few lines of log.
  const std::string out = master_->process().Stdout();
  size_t lines = 0;
  for (size_t at = out.find("sent PKT_FILE_DATA of big.dat"); at != std::string::npos;
       at = out.find("sent PKT_FILE_DATA of big.dat", at + 1)) {
    ++lines;
  }
  EXPECT_LE(lines, 2060u / 256 + 3);
  EXPECT_GE(lines, 2u);
}

TEST_F(MasterFilesTest, OldFileRequestIsListedFromTheArchive) {
  StartMaster();
  fs::create_directories(StationDir() / "archive" / "20261201");
  test::WriteFile(StationDir() / "archive" / "20261201" / "report.txt", "december");
  auto station = SignOn();
  ASSERT_TRUE(station->SendPlain(
      Plain(BuildFileRequestPacket({kOldFileRequestId, 20261201, "report.txt", 0}))));
  const std::vector<FileDirEntry> listed = Listing(*station);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(NameOf(listed[0]), "report.txt");
  EXPECT_EQ(listed[0].flags, FF_AUTO);
  EXPECT_EQ(AsText(Fetch(*station, listed[0].id, 0)), "december");

  ASSERT_TRUE(station->SendPlain(
      Plain(BuildFileRequestPacket({kOldFileRequestId, 20261130, "report.txt", 0}))));
  const std::optional<Received> notice = station->Next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->header.Type, PKT_NOTICE);
  EXPECT_EQ(test::PayloadText(*notice), "主站没有20261130日的文件report.txt");
}

}  // namespace
}  // namespace veltra
