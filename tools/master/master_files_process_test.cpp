// The file work of the real veltra-master, through TLS and the station's
// own packet codec: listings, served files with every choice of data flags,
// the faults it makes on demand, a station that stops reading, and uploads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "text/gbk_text.h"
#include "link/wire_coding.h"
#include "tests/support/temp_dir.h"
#include "tools/master/gzip_files.h"
#include "tools/master/testing/master_process.h"
#include "tools/master/testing/test_station.h"
#include "tools/master/upload_service.h"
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

// Both stations are registered with the same password when StartMaster runs; kOther serves the
// test that needs a second connection beside a slow one.
const char* const kStation = "4711";
const char* const kOther = "4712";
const char* const kPassword = "Pw-7f3a-secret";

// Text-like bytes: the compressor has something to do, the cipher too.
Bytes Content(size_t size, uint32_t seed = 11) {
  // A fixed seed makes the bytes repeatable, so a test can call Content(5000, 2) once to fill a
  // file and again to compare the result.
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>('a' + random() % 6);
  return bytes;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string NameOf(const FileDirEntry& entry) {
  // strnlen stops at the end of the field, so a name that fills all kFileNameField bytes without a
  // closing zero is still read correctly.
  return std::string(entry.name, strnlen(entry.name, kFileNameField));
}

// Copies a packet of fixed size, as the request, begin and done builders return it, into the Bytes
// that the tests hand to SendPlain.
template <size_t N>
Bytes Plain(const std::array<uint8_t, N>& packet) {
  return Bytes(packet.begin(), packet.end());
}

// The tests run a real master process on a temporary folder and play the stations against it.
// StartMaster has to come first, since the other helpers go through master_. A test then puts
// files in the outbox, signs on, reads the listing and fetches by the id found there. Packets are
// consumed in the order they arrive, so one left unread by a step turns up in the next step and
// fails it.
class MasterFilesTest : public ::testing::Test {
 protected:
  // The ASSERT at the end leaves only this helper, not the test that called it. The extra
  // arguments end up on the master's command line.
  void StartMaster(std::vector<std::string> args = {}) {
    test::MasterSetup setup{{{kStation, kPassword}, {kOther, kPassword}}, false, std::move(args)};
    master_ = std::make_unique<test::MasterProcess>(temp_.path(), setup);
    ASSERT_TRUE(master_->started()) << master_->failure();
  }

  fs::path StationDir(const char* station = kStation) const {
    return master_->root() / "stations" / station;
  }
  // Creates the outbox when it is not there yet, so files can be put in before the station first
  // signs on.
  void PutFile(const std::string& name, const Bytes& bytes, const char* station = kStation) {
    fs::create_directories(StationDir(station) / "outbox");
    test::WriteFile(StationDir(station) / "outbox" / name, AsText(bytes));
  }

  // Signed on, with the sign-on answer read; the listing that follows is not.
  std::unique_ptr<TestStation> SignOn(const char* station = kStation) {
    auto s = std::make_unique<TestStation>(master_->address(), master_->port());
    EXPECT_TRUE(s->connected());
    EXPECT_TRUE(s->SendLink(station, kPassword));
    // The three answers must come in exactly this order. A mismatch is recorded but does not stop
    // the helper, which still returns the connection.
    for (const PacketType type : {PKT_LINK, PKT_TIME, PKT_ACK_READY}) {
      const auto answer = s->Next();
      EXPECT_TRUE(answer && answer->header.Type == type) << "waiting for type " << int{TypeByte(type)};
    }
    return s;
  }

  // The entries of the next PKT_FILE_DIR packets, read until none follows.
  static std::vector<FileDirEntry> Listing(TestStation& station) {
    std::vector<FileDirEntry> entries;
    // The end of a listing is recognised by silence: the first packet may take 5 seconds, and
    // after it 300 ms without another one end the loop. A packet of another type within that time
    // is taken off the stream and reported as a failure, so the listing has to be read before
    // anything else is requested.
    for (std::chrono::milliseconds limit = 5s;; limit = 300ms) {
      const std::optional<Received> r = station.Next(limit);
      if (!r) break;
      EXPECT_EQ(r->header.Type, PKT_FILE_DIR);
      // One packet can hold several entries back to back; a remainder shorter than a whole entry
      // is not decoded.
      for (size_t at = 0; at + kFileDirEntrySize <= r->payload.size(); at += kFileDirEntrySize) {
        FileDirEntry entry;
        DecodeFileDirEntry(std::span(r->payload).subspan(at), entry);
        entries.push_back(entry);
      }
    }
    return entries;
  }

  // The result refers into the vector passed in, which must therefore outlive it. With duplicate
  // names the first entry wins.
  static const FileDirEntry& Find(const std::vector<FileDirEntry>& entries,
                                  const std::string& name) {
    for (const FileDirEntry& e : entries) {
      if (NameOf(e) == name) return e;
    }
    ADD_FAILURE() << name << " is not listed";
    // ADD_FAILURE does not leave the function, so a reference is still owed; a static empty entry
    // keeps it valid after the return.
    static const FileDirEntry none;
    return none;
  }

  // What the master sends for a request from offset: a begin, then data up
  // to the last chunk. flags collects the data packets' flags as they came.
  static Bytes Fetch(TestStation& station, uint16_t id, uint32_t offset,
                     std::vector<PacketFlags>* flags = nullptr) {
    // A listed file is asked for by its id alone, with date 0 and an empty name. The request for
    // an archived file further down fills in both.
    EXPECT_TRUE(station.SendPlain(Plain(BuildFileRequestPacket({id, 0, "", offset}))));
    const std::optional<Received> begin = station.Next();
    EXPECT_TRUE(begin && begin->header.Type == PKT_FILE_BEGIN);
    // EXPECT carries on after a failure, so the condition is tested once more before begin is
    // dereferenced.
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
      // Chunks must join without gap or overlap: for a request from 5000 with 4074 bytes already
      // received, the next chunk has to say 9074.
      EXPECT_EQ(d->offset, offset + data.size());
      data.insert(data.end(), d->data.begin(), d->data.end());
      if (flags != nullptr) flags->push_back(r->header.Flags);
      if (r->header.Flags.Has(PF_LAST)) return data;
    }
  }

  // Data bytes that arrive until the connection ends.
  static Bytes DataUntilClosed(TestStation& station) {
    Bytes data;
    // PF_LAST is not looked at. The loop ends when Next gives nothing, which happens on a closed
    // connection but also after 5 seconds of silence; a caller that needs the difference asks
    // closed().
    while (const std::optional<Received> r = station.Next(5s)) {
      if (r->header.Type != PKT_FILE_DATA) continue;
      const std::optional<FileData> d = ReadFileData(r->payload);
      data.insert(data.end(), d->data.begin(), d->data.end());
    }
    return data;
  }

  // Members are destroyed in reverse order, so the master process goes before the folder it works
  // in.
  test::TempDir temp_;
  std::unique_ptr<test::MasterProcess> master_;
};

TEST_F(MasterFilesTest, ServedFilesSurviveTheCodecWithEveryChoiceOfDataFlags) {
  const Bytes content = Content(30000);
  struct Case {
    const char* option;
    PacketFlags flags;
  };
  for (const Case& c :
       {Case{"checksum", PF_CHECKSUM}, Case{"none", PacketFlags{}}, Case{"compress", PF_COMPRESS},
        Case{"encrypt", PF_ENCRYPT},
        Case{"compress,encrypt,checksum", PF_COMPRESS | PF_ENCRYPT | PF_CHECKSUM}}) {
    // make_unique builds the new process before the old pointer is replaced, so without this reset
    // two masters would run side by side on the same folder.
    master_.reset();
    StartMaster({"--data-flags", c.option});
    PutFile("report.txt", content);
    PutFile("报表.txt", Content(5000, 2));
    // This line is what gives the second file FF_GZIP and FA_OPEN below; report.txt has no line
    // and is listed with FF_AUTO alone. The manifest itself must not be listed, hence two entries
    // and not three.
    test::WriteFile(StationDir() / "outbox" / ".manifest", "报表.txt gzip open\n");
    auto station = SignOn();
    const std::vector<FileDirEntry> entries = Listing(*station);
    ASSERT_EQ(entries.size(), 2u) << c.option;
    const FileDirEntry& report = Find(entries, "report.txt");
    EXPECT_EQ(report.flags, FF_AUTO);
    EXPECT_EQ(report.size, 30000u);

    std::vector<PacketFlags> flags;
    // Starting at 5000 checks that compression and encryption work for a transfer that begins in
    // the middle of the file.
    EXPECT_EQ(Fetch(*station, report.id, 5000, &flags),
              Bytes(content.begin() + 5000, content.end()))
        << c.option;
    // Six full chunks make 24444 bytes, and the seventh carries the remaining 556.
    ASSERT_EQ(flags.size(), 7u);  // 25000 bytes in chunks of 4074
    for (size_t i = 0; i < flags.size(); ++i) {
      // PF_COMPRESS is masked out here and asked only of the first, full chunk below, so the test
      // does not demand that every chunk goes out compressed.
      EXPECT_EQ(flags[i] & (PF_ENCRYPT | PF_CHECKSUM), c.flags & (PF_ENCRYPT | PF_CHECKSUM))
          << c.option;
      EXPECT_EQ(flags[i].Has(PF_LAST), i + 1 == flags.size());
    }
    if (c.flags.Has(PF_COMPRESS)) {
      EXPECT_TRUE(flags[0].Has(PF_COMPRESS));
    }

    // The gzip entry: the station receives the gzip form and unpacks it.
    const FileDirEntry& gz = Find(entries, *Utf8ToGbk("报表.txt"));
    EXPECT_EQ(gz.flags, FF_AUTO | FF_GZIP);
    EXPECT_EQ(gz.attributes, FA_OPEN);
    const Bytes packed = Fetch(*station, gz.id, 0);
    // The transfer of a gzip entry counts packed bytes, hence gzipSize and not size.
    EXPECT_EQ(packed.size(), gz.gzipSize);
    test::WriteFile(temp_ / "got.gz", AsText(packed));
    const Status unpacked = GunzipFile(temp_ / "got.gz", temp_ / "got");
    ASSERT_TRUE(unpacked.ok()) << unpacked.reason();
    EXPECT_EQ(test::ReadFile(temp_ / "got"), AsText(Content(5000, 2)));

    ASSERT_TRUE(station->SendPlain(Plain(BuildFileDonePacket(report.id))));
    // Waiting for the log line makes sure the master has handled the packet; reading received.log
    // right after sending would race with it.
    EXPECT_TRUE(master_->process().WaitForOutput("the station confirms report.txt", 5s));
    // The record carries the full size of 30000, although this connection fetched only the 25000
    // bytes from offset 5000.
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
  // The station asks for nothing here: the master notices the new file and sends the whole list
  // again, not just the addition.
  const std::vector<FileDirEntry> second = Listing(*station);
  ASSERT_EQ(second.size(), 2u);
  // An id must stay with its file when the list changes, or a request made from the earlier
  // listing would fetch something else.
  EXPECT_EQ(Find(second, "a.txt").id, first[0].id);

  fs::remove(StationDir() / "outbox" / "b.txt");
  Listing(*station);  // the change is listed again
  ASSERT_TRUE(
      station->SendPlain(Plain(BuildFileRequestPacket({Find(second, "b.txt").id, 0, "b.txt", 0}))));
  const std::optional<Received> begin = station->Next();
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->header.Type, PKT_FILE_BEGIN);
  // A file that is gone still gets a begin, with present at 0 and the id taken from the older
  // listing, so the station is not left waiting.
  EXPECT_EQ(ReadFileBegin(begin->payload)->present, 0);
}

TEST_F(MasterFilesTest, DropAfterBytesEndsEachConnectionAndTheNextOneResumes) {
  // The limit of 10000 applies to each connection anew. For 25000 bytes that means two dropped
  // connections and a third that needs only 5000 and completes.
  StartMaster({"--drop-after-bytes", "10000"});
  const Bytes content = Content(25000);
  PutFile("report.txt", content);
  Bytes got;
  uint16_t id = 0;
  for (int connection = 0; connection < 2; ++connection) {
    auto station = SignOn();
    id = Listing(*station).at(0).id;
    // The request resumes where the last connection broke off: offset 0 first, then 10000.
    ASSERT_TRUE(station->SendPlain(
        Plain(BuildFileRequestPacket({id, 0, "", static_cast<uint32_t>(got.size())}))));
    const Bytes part = DataUntilClosed(*station);
    // 10000 is no multiple of 4074, so the cut must come at the exact byte and not at the next
    // full chunk.
    EXPECT_EQ(part.size(), 10000u);
    EXPECT_TRUE(station->closed());
    EXPECT_FALSE(station->closed_cleanly());
    got.insert(got.end(), part.begin(), part.end());
  }
  auto station = SignOn();
  // The result is not needed, but the listing has to be taken off the stream, or Fetch would find
  // it where it expects the begin.
  Listing(*station);
  // The id comes from the previous connection, so this also checks that ids outlast a reconnect.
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
    if (r->header.Flags.Has(PF_LAST)) break;
  }
  // 10000 bytes go out as chunks at 0, 4074 and 8148. The first has the wrong checksum and is
  // dropped by the station's codec, so only the other two offsets are seen and undecodable()
  // counts one.
  EXPECT_EQ(offsets, (std::vector<uint32_t>{4074, 8148})) << master_->process().Stdout();
  EXPECT_EQ(station->undecodable(), 1);
  // The next request is served whole.
  EXPECT_EQ(Fetch(*station, id, 0), Content(10000));
}

TEST_F(MasterFilesTest, AStationThatStopsReadingHoldsUpNoOtherAndIsStillHeard) {
  StartMaster({"--idle-seconds", "1"});
  // 8 MiB make 2060 chunks: 2059 full ones and a last one of 242 bytes. The log limit at the end
  // of the test is worked out from that number.
  const Bytes big = Content(8 * 1024 * 1024, 5);
  PutFile("big.dat", big);
  PutFile("small.txt", Content(100), kOther);
  auto slow = SignOn();
  const uint16_t id = Listing(*slow).at(0).id;
  // From here until the loop below nothing is read from slow, so the rest of its file piles up on
  // the master's side.
  ASSERT_TRUE(slow->SendPlain(Plain(BuildFileRequestPacket({id, 0, "", 0}))));
  // The slow station reads nothing now, while the master has megabytes for it.
  std::this_thread::sleep_for(500ms);

  auto other = SignOn(kOther);
  const std::vector<FileDirEntry> listing = Listing(*other);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(Fetch(*other, listing[0].id, 0), Content(100));
  // The notice is accepted while the station is not reading; it is looked for later, among the
  // data packets.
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
    // ASSERT and not EXPECT: one lost chunk would otherwise report a failure for each of the many
    // that follow.
    ASSERT_EQ(d->offset, data.size());
    data.insert(data.end(), d->data.begin(), d->data.end());
    if (r->header.Flags.Has(PF_LAST)) break;
    // True once for each mebibyte passed: after 258 chunks the total is 1051092, which is 2516
    // over 1048576. The returned text is dropped; the log is searched only after the transfer.
    if (data.size() % (1024 * 1024) < 4074) master_->process().Stdout();
  }
  EXPECT_TRUE(notice);
  EXPECT_EQ(data.size(), big.size());
  EXPECT_TRUE(data == big);
  // Thousands of chunks, a few lines of log.
  const std::string out = master_->process().Stdout();
  size_t lines = 0;
  // Moving on by one character after each hit counts all occurrences in the output.
  for (size_t at = out.find("sent PKT_FILE_DATA of big.dat"); at != std::string::npos;
       at = out.find("sent PKT_FILE_DATA of big.dat", at + 1)) {
    ++lines;
  }
  // Integer division gives 2060 / 256 = 8, so at most 11 lines may appear for the 2060 chunks.
  EXPECT_LE(lines, 2060u / 256 + 3);
  EXPECT_GE(lines, 2u);
}

TEST_F(MasterFilesTest, OldFileRequestIsListedAndBegunFromTheArchive) {
  StartMaster();
  // The folder is named after the day, with the same digits that the request carries as its date
  // number.
  fs::create_directories(StationDir() / "archive" / "20261201");
  test::WriteFile(StationDir() / "archive" / "20261201" / "report.txt", "december");
  auto station = SignOn();
  ASSERT_TRUE(station->SendPlain(
      Plain(BuildFileRequestPacket({kOldFileRequestId, 20261201, "report.txt", 0}))));
  // The outbox is empty, so no listing follows the sign-on and the next packet already answers the
  // request.
  const std::optional<Received> dir = station->Next();
  ASSERT_TRUE(dir && dir->header.Type == PKT_FILE_DIR);
  FileDirEntry listed;
  DecodeFileDirEntry(dir->payload, listed);
  EXPECT_EQ(NameOf(listed), "report.txt");
  // An archived file is listed without FF_AUTO, unlike the files of the outbox.
  EXPECT_EQ(listed.flags, FileFlags{});
  const std::optional<Received> begin = station->Next();
  ASSERT_TRUE(begin && begin->header.Type == PKT_FILE_BEGIN);
  // The request carried kOldFileRequestId; the entry brings the id that the begin then uses, and
  // the begin comes without a second request.
  EXPECT_EQ(ReadFileBegin(begin->payload)->id, listed.id);
  const std::optional<Received> data = station->Next();
  ASSERT_TRUE(data && data->header.Type == PKT_FILE_DATA);
  // Eight bytes fit in one chunk, so the first data packet is the last one too.
  EXPECT_EQ(data->header.Flags, PF_LAST | PF_CHECKSUM);
  const std::optional<FileData> d = ReadFileData(data->payload);
  EXPECT_EQ(std::string(d->data.begin(), d->data.end()), "december");

  ASSERT_TRUE(station->SendPlain(
      Plain(BuildFileRequestPacket({kOldFileRequestId, 20261130, "report.txt", 0}))));
  // For a day without the file, a notice takes the place of both the entry and the begin.
  const std::optional<Received> notice = station->Next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->header.Type, PKT_NOTICE);
  EXPECT_EQ(test::PayloadText(*notice), "主站没有20261130日的文件report.txt");
}

// ---- uploads ----

// A station's application: one entry with FF_UPLOAD and FF_STATION.
Bytes Application(const std::string& name, uint32_t size, int32_t date, uint32_t gzip_size = 0) {
  // A gzip_size of 0 offers the plain bytes. Otherwise size stays the unpacked length and
  // gzip_size gives the packed one, as for DATA.DBF with its 50000.
  return EncodedFileDirEntry(ApplicationEntry(name, size, date, gzip_size));
}

// The master's answer to an application: the entry listed back and, unless
// it is refused or held, the request.
struct ListedBack {
  FileDirEntry entry;
  // Stays empty when no request was expected.
  std::optional<FileRequest> request;
};

ListedBack ReadListedBack(TestStation& station, bool request_expected = true) {
  ListedBack answer;
  const std::optional<Received> dir = station.Next();
  EXPECT_TRUE(dir && dir->header.Type == PKT_FILE_DIR);
  if (!dir) return answer;
  DecodeFileDirEntry(dir->payload, answer.entry);
  // Reading on after a refusal would swallow the notice that follows the entry.
  if (!request_expected) return answer;
  const std::optional<Received> request = station.Next();
  EXPECT_TRUE(request && request->header.Type == PKT_FILE_REQUEST);
  if (request) answer.request = ReadFileRequest(request->payload);
  return answer;
}

// The station's answer to a request: a begin, then the bytes from offset in
// chunks as the station sends them (PF_COMPRESS unless it is a gzip file).
void SendUpload(TestStation& station, uint16_t id, const Bytes& bytes, uint32_t offset, bool gzip,
                size_t chunks = SIZE_MAX) {
  ASSERT_TRUE(station.SendPlain(Plain(BuildFileBeginPacket({id, 1}))));
  // The chunks parameter cuts a transfer short: with 2 it stops at 8148. When offset is already
  // the end of the bytes, only the begin is sent.
  for (uint32_t at = offset; at < bytes.size() && chunks > 0; --chunks) {
    const size_t n = std::min<size_t>(4074, bytes.size() - at);
    // Measured against the whole file and not against the chunk limit, so a transfer cut short
    // carries no PF_LAST.
    const bool last = at + n == bytes.size();
    PacketFlags flags = PF_CHECKSUM | (last ? PF_LAST : PacketFlags{});
    if (!gzip) flags |= PF_COMPRESS;
    ASSERT_TRUE(
        station.SendPlain(BuildFileDataPacket(id, at, std::span(bytes).subspan(at, n), flags)));
    at += static_cast<uint32_t>(n);
  }
}

int64_t ModificationTime(const fs::path& path) {
  std::error_code ec;
  // With an error_code the call returns file_time_type::min() for a missing file and does not
  // throw, so the comparison fails instead of the test aborting.
  const auto time = fs::last_write_time(path, ec);
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(time).time_since_epoch())
      .count();
}

TEST_F(MasterFilesTest, UploadExchangeEndsWithTheFileInTheInbox) {
  StartMaster();
  auto station = SignOn();
  const Bytes content = Content(30000, 21);
  const int32_t date = 1798700000;

  ASSERT_TRUE(station->SendPacket(PKT_FILE_DIR, PF_LAST | PF_CHECKSUM,
                                  Application("REPORT.TXT", 30000, date)));
  const ListedBack back = ReadListedBack(*station);
  EXPECT_EQ(NameOf(back.entry), "REPORT.TXT");
  EXPECT_EQ(back.entry.flags, FF_UPLOAD | FF_STATION);
  // The application goes out with a placeholder id; the master assigns the real one, and the rest
  // of the exchange uses it.
  EXPECT_NE(back.entry.id, kStationApplicationId);
  ASSERT_TRUE(back.request);
  EXPECT_EQ(back.request->id, back.entry.id);
  EXPECT_EQ(back.request->offset, 0u);
  SendUpload(*station, back.entry.id, content, 0, false);
  const std::optional<Received> done = station->Next();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->header.Type, PKT_FILE_DONE);
  EXPECT_EQ(ReadFileId(done->payload), back.entry.id);
  const fs::path inbox = StationDir() / "inbox";
  // No waiting is needed: PKT_FILE_DONE must come only once the file stands complete in the inbox,
  // and this read depends on that order.
  EXPECT_EQ(test::ReadFile(inbox / "REPORT.TXT"), AsText(content));
  // The file takes over the date of the application, not the time of the upload.
  EXPECT_EQ(ModificationTime(inbox / "REPORT.TXT"), date);

  // A gzip upload is unpacked.
  test::WriteFile(temp_ / "plain", AsText(Content(50000, 22)));
  const Status zipped = GzipFile(temp_ / "plain", temp_ / "plain.gz");
  ASSERT_TRUE(zipped.ok()) << zipped.reason();
  // The packed file is read before the application is sent, because the application has to state
  // its size.
  const std::string gz = test::ReadFile(temp_ / "plain.gz");
  ASSERT_TRUE(
      station->SendPacket(PKT_FILE_DIR, PF_LAST | PF_CHECKSUM,
                          Application("DATA.DBF", 50000, date, static_cast<uint32_t>(gz.size()))));
  const ListedBack packed = ReadListedBack(*station);
  EXPECT_EQ(packed.entry.flags, FF_UPLOAD | FF_STATION | FF_GZIP);
  SendUpload(*station, packed.entry.id, Bytes(gz.begin(), gz.end()), 0, true);
  const std::optional<Received> done2 = station->Next();
  ASSERT_TRUE(done2 && done2->header.Type == PKT_FILE_DONE);
  EXPECT_EQ(test::ReadFile(inbox / "DATA.DBF"), AsText(Content(50000, 22)));

  // A name that could leave the inbox is refused and listed back so.
  ASSERT_TRUE(station->SendPacket(PKT_FILE_DIR, PF_LAST | PF_CHECKSUM,
                                  Application("../../EVIL.TXT", 5, date)));
  const ListedBack refused = ReadListedBack(*station, false);
  EXPECT_EQ(refused.entry.flags, FF_UPLOAD | FF_STATION | FF_REJECTED);
  const std::optional<Received> notice = station->Next();
  ASSERT_TRUE(notice && notice->header.Type == PKT_NOTICE);
  EXPECT_EQ(test::PayloadText(*notice), "上传文件名../../EVIL.TXT不合法，主站拒绝接收");
  EXPECT_FALSE(fs::exists(master_->root() / "EVIL.TXT"));
  EXPECT_FALSE(fs::exists(StationDir() / "EVIL.TXT"));

  const std::string out = master_->process().Stdout();
  EXPECT_THAT(out, HasSubstr("upload of REPORT.TXT complete: 30000 bytes, now inbox/REPORT.TXT"));
  EXPECT_THAT(out, HasSubstr("received PKT_FILE_DATA (type 54) flags 0x05"));
  EXPECT_THAT(out, HasSubstr("(data packet 8 of a run)"));  // the last of eight
}

TEST_F(MasterFilesTest, StoppedUploadIsResumedOnTheNextConnection) {
  StartMaster();
  const Bytes content = Content(20000, 31);
  // Declared outside the block because the second connection compares against it. The block itself
  // ends the first connection before the second sign-on.
  uint16_t id = 0;
  {
    auto station = SignOn();
    ASSERT_TRUE(station->SendPacket(PKT_FILE_DIR, PF_LAST | PF_CHECKSUM,
                                    Application("BIG.TXT", 20000, 1798700000)));
    id = ReadListedBack(*station).entry.id;
    SendUpload(*station, id, content, 0, false, 2);
    // Packets are handled in order: once this one is, both chunks are held.
    ASSERT_TRUE(station->SendPlain(Plain(BuildFileDonePacket(777))));
    EXPECT_TRUE(master_->process().WaitForOutput("confirms id 777", 5s));
    EXPECT_EQ(master_->Control("upload-stop 4711"),
              "ok upload stop of BIG.TXT (id " + std::to_string(id) + ") sent to 4711");
    const std::optional<Received> stop = station->Next();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->header.Type, PKT_UPLOAD_STOP);
    EXPECT_EQ(ReadFileId(stop->payload), id);
    // A stopped upload no longer counts as under way, so repeating the command is an error.
    EXPECT_EQ(master_->Control("upload-stop 4711"), "error station 4711 has no upload under way");
  }
  auto station = SignOn();
  // Name, size and date are the same as before; the master answers with the old id and asks only
  // for what is missing.
  ASSERT_TRUE(station->SendPacket(PKT_FILE_DIR, PF_LAST | PF_CHECKSUM,
                                  Application("BIG.TXT", 20000, 1798700000)));
  const ListedBack back = ReadListedBack(*station);
  EXPECT_EQ(back.entry.id, id);
  ASSERT_TRUE(back.request);
  // The two chunks held from the first connection: 2 * 4074 = 8148. The remaining 11852 bytes go
  // out in three more.
  EXPECT_EQ(back.request->offset, 8148u);
  SendUpload(*station, id, content, 8148, false);
  const std::optional<Received> done = station->Next();
  ASSERT_TRUE(done && done->header.Type == PKT_FILE_DONE);
  EXPECT_EQ(test::ReadFile(StationDir() / "inbox" / "BIG.TXT"), AsText(content));
}

TEST_F(MasterFilesTest, LogIniLimitsAndWindowsOnCommand) {
  StartMaster();
  auto station = SignOn();
  const std::string answer = master_->Control("request-log 4711");
  EXPECT_THAT(answer, ::testing::StartsWith("ok #LOG# of 4711 requested (id "));
  // The station has applied for nothing, yet the command leads to the same two packets as an
  // application: the entry, then the request.
  const ListedBack log = ReadListedBack(*station);
  EXPECT_EQ(NameOf(log.entry), "#LOG#");
  // FF_STATION is absent because the master started this upload. The size is 0, so the end of the
  // data is told by PF_LAST.
  EXPECT_EQ(log.entry.flags, FF_UPLOAD);
  EXPECT_EQ(log.entry.size, 0u);
  ASSERT_TRUE(log.request);
  EXPECT_EQ(log.request->name, "#LOG#");
  const Bytes text = Content(6000, 41);
  SendUpload(*station, log.entry.id, text, 0, false);
  // The log line is waited for here, and no PKT_FILE_DONE is read after a log: the next packet on
  // this connection must be the entry of #INI#.
  EXPECT_TRUE(master_->process().WaitForOutput("upload of #LOG# complete: 6000 bytes", 5s));
  // The log is stored under a name for the current day, not as #LOG#.
  const std::string day_file = StationLogName(std::time(nullptr));
  EXPECT_EQ(test::ReadFile(StationDir() / "inbox" / day_file), AsText(text));

  EXPECT_THAT(master_->Control("request-ini 4711"),
              ::testing::StartsWith("ok #INI# of 4711 requested"));
  const ListedBack ini = ReadListedBack(*station);
  SendUpload(*station, ini.entry.id, Bytes{'[', 'C', 'O', 'N', 'F', 'I', 'G', ']'}, 0, false);
  const std::optional<Received> done = station->Next();
  ASSERT_TRUE(done && done->header.Type == PKT_FILE_DONE);
  EXPECT_EQ(test::ReadFile(StationDir() / "inbox" / "NOVAR.ini"), "[CONFIG]");

  EXPECT_EQ(master_->Control("upload-limit 4711 MaxIPUpSpeed 128000"),
            "ok upload limit MaxIPUpSpeed=128000 sent to 4711");
  const std::optional<Received> limit = station->Next();
  ASSERT_TRUE(limit && limit->header.Type == PKT_UPLOAD_LIMIT);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(limit->payload.data())), "MaxIPUpSpeed");
  // Name and value are two zero-terminated texts in fixed places, the value at byte 24.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(limit->payload.data() + 24)), "128000");
  EXPECT_EQ(master_->Control("upload-window 4711 REPORT.TXT 930 1130 1330 1500"),
            "ok upload window of REPORT.TXT sent to 4711");
  const std::optional<Received> window = station->Next();
  ASSERT_TRUE(window && window->header.Type == PKT_UPLOAD_WINDOW);
  ASSERT_EQ(window->payload.size(), 76u);
  // The four times follow the 64 bytes of the name as 16-bit numbers at 64, 66, 68 and 70; the
  // first and the last are checked.
  EXPECT_EQ(DecodeFixed16(&window->payload[64]), 930u);
  EXPECT_EQ(DecodeFixed16(&window->payload[70]), 1500u);
}

}  // namespace
}  // namespace veltra
