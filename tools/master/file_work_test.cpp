// The file work of one connection against a fake connection: what it lists,
// sends and writes, packet by packet.

#include "tools/master/file_work.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "text/gbk_text.h"
#include "link/wire_coding.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
#include "tools/master/gzip_files.h"
#include "tools/master/upload_service.h"
#include "transfer/file_dir_entry.h"
#include "transfer/file_messages.h"

namespace veltra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// Stands in for the connection and records each packet instead of sending it. SendFilePacket
// accepts everything, so the one brake on Pump is unsent, which FileWork compares with
// kFileSendRoom.
class FakeLink : public FileLink {
 public:
  bool SendFilePacket(std::span<const uint8_t> plain, bool spoil_checksum) override {
    sent.push_back({Bytes(plain.begin(), plain.end()), spoil_checksum});
    // Without accumulate unsent stays as the test set it, normally 0, and a single Pump runs until
    // the services have nothing more due. With it each packet uses up room, header included.
    if (accumulate) unsent += plain.size();
    return true;
  }
  size_t Unsent() const override { return unsent; }
  // Only noted: the fake goes on accepting packets, so silence after a drop is the doing of
  // FileWork itself.
  void DropWhenWritten() override { dropped = true; }
  void FileLog(const std::string& line) override { log += line + "\n"; }

  std::vector<OutgoingPacket> sent;
  size_t unsent = 0;
  bool accumulate = false;  // what is sent stays unsent: a station that does not read
  bool dropped = false;
  std::string log;
};

// A sent packet split back into header and payload. No codec runs here, so spoiled tells what
// FileWork asked of the link; the bytes themselves are unchanged.
struct Packet {
  PacketHeader header;
  Bytes payload;
  bool spoiled = false;
};

// The same size and seed give the same bytes on every run, so a test can rebuild the expected
// content instead of keeping it. With one seed a shorter pattern is the beginning of a longer one.
Bytes Pattern(size_t size, uint32_t seed = 7) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The length is bounded by the field, so a name without a terminator cannot lead the read past it.
std::string NameOf(const FileDirEntry& entry) {
  return std::string(entry.name, strnlen(entry.name, kFileNameField));
}

// Gives -1 when the file cannot be looked at, which then fails the comparison with the expected
// date instead of ending the test run.
int64_t ModificationTime(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

class FileWorkTest : public ::testing::Test {
 protected:
  // The outbox must exist before Connect, because tests fill it first and the listing is made in
  // Start.
  FileWorkTest() { fs::create_directories(Outbox()); }

  fs::path StationDir() const { return dir_ / "stations" / "4711"; }
  fs::path Outbox() const { return StationDir() / "outbox"; }
  fs::path Inbox() const { return StationDir() / "inbox"; }

  void PutFile(const std::string& name, const Bytes& bytes, int64_t mtime = 1700000000) {
    // The order matters: writing stamps the file with the present time, so the wanted date is set
    // afterwards. The listing carries that date.
    test::WriteFile(Outbox() / name, AsText(bytes));
    test::SetFileTime(Outbox() / name, mtime);
  }

  // A new connection of the station: a fresh work, as the session makes it.
  void Connect(FileSettings settings = {}) {
    // Fixed here whatever the test passes in, so that advancing the clock by 1000 ms makes exactly
    // one look at the outbox due.
    settings.outbox_poll_ms = 1000;
    // The new work is constructed first, then the assignment destroys the old one, and only then
    // does Start run. So whatever the old work writes at its end is on disk before the new one
    // begins. The registry, the clock and the link stay the same across connections, and so do the
    // ids.
    work_ = std::make_unique<FileWork>("4711", StationDir(), settings, ids_, link_, clock_);
    work_->Start();
  }

  // Everything sent since the last call, decoded from the plain packets.
  std::vector<Packet> Take() {
    // Work that is due at the present clock tick is done here, so after an Advance a test needs no
    // Pump of its own. An empty result therefore means that nothing was due, not merely that
    // nobody asked.
    work_->Pump();
    std::vector<Packet> packets;
    for (const OutgoingPacket& out : link_.sent) {
      packets.push_back({*DecodeHeader(out.plain),
                         Bytes(out.plain.begin() + kHeaderSize, out.plain.end()),
                         out.spoil_checksum});
    }
    link_.sent.clear();
    return packets;
  }

  // The entries of the PKT_FILE_DIR packets among the packets.
  static std::vector<FileDirEntry> Entries(const std::vector<Packet>& packets) {
    std::vector<FileDirEntry> entries;
    for (const Packet& p : packets) {
      if (p.header.Type != PKT_FILE_DIR) continue;
      // Each packet of a listing carries PF_LAST, even when the listing takes several: every one
      // is complete in itself.
      EXPECT_EQ(p.header.Flags, PF_LAST | PF_CHECKSUM);
      EXPECT_EQ(p.payload.size() % kFileDirEntrySize, 0u);
      // The condition keeps a trailing piece of an entry from being decoded; the check above has
      // already reported it.
      for (size_t at = 0; at + kFileDirEntrySize <= p.payload.size(); at += kFileDirEntrySize) {
        FileDirEntry entry;
        DecodeFileDirEntry(std::span(p.payload).subspan(at), entry);
        entries.push_back(entry);
      }
    }
    return entries;
  }

  // Compares the raw GBK bytes, so a Chinese name must be converted by the caller, while an ASCII
  // name is the same in both codings. The pointer leads into the vector passed in, which must
  // outlive it; nullptr when the name is not there.
  static const FileDirEntry* Find(const std::vector<FileDirEntry>& entries,
                                  const std::string& gbk) {
    for (const FileDirEntry& e : entries) {
      if (NameOf(e) == gbk) return &e;
    }
    return nullptr;
  }

  void Receive(PacketType type, PacketFlags flags, std::span<const uint8_t> payload) {
    // Built by hand because the payload is passed as the codec would hand it on, already decoded.
    // OnPacket must claim the packet, and since it pumps, the answers may be in the link before
    // Take is called.
    PacketHeader header;
    header.Type = type;
    header.Flags = flags;
    header.OrgLen = static_cast<uint16_t>(payload.size());
    EXPECT_TRUE(work_->OnPacket(header, payload));
  }
  // For packets whose builder returns a fixed-size array. Data packets vary in length, so Upload
  // passes them to Receive itself.
  template <size_t N>
  void ReceivePacket(const std::array<uint8_t, N>& packet) {
    const PacketHeader header = *DecodeHeader(packet);
    Receive(header.Type, header.Flags, std::span(packet).subspan(kHeaderSize));
  }
  void Request(uint16_t id, uint32_t offset, const std::string& name = "", uint32_t date = 0) {
    // The fields of the request stand in another order than the parameters: the date comes second
    // and the offset last. With the defaults the file is asked for by its id alone.
    ReceivePacket(BuildFileRequestPacket({id, date, name, offset}));
  }
  void Apply(const std::string& gbk_name, uint32_t size, int32_t date, uint32_t gzip_size = 0) {
    // A gzip_size other than 0 applies with a gzip copy: size is then still that of the unpacked
    // file, and the bytes uploaded are those of the copy.
    Receive(PKT_FILE_DIR, PF_LAST | PF_CHECKSUM, EncodedFileDirEntry(ApplicationEntry(gbk_name, size, date, gzip_size)));
  }
  // The station's answer and its chunks, as the station sends them.
  void Upload(uint16_t id, const Bytes& bytes, uint32_t from, size_t chunk = 4074,
              size_t stop_after_chunks = SIZE_MAX) {
    ReceivePacket(BuildFileBeginPacket({id, 1}));
    size_t chunks = 0;
    // Starts at the resume offset and steps by whole chunks: 10000 bytes from 0 go out as 4074,
    // 4074 and 1852. With no bytes to send the loop does not run, and the begin stands alone.
    for (uint32_t at = from; at < bytes.size() && chunks < stop_after_chunks; ++chunks) {
      const size_t n = std::min(chunk, bytes.size() - at);
      // Set only by the chunk that reaches the end of the bytes, so an upload cut short by
      // stop_after_chunks never carries PF_LAST, just like a broken line.
      const bool last = at + n == bytes.size();
      const Bytes packet = BuildFileDataPacket(
          id, at, std::span(bytes).subspan(at, n),
          PF_CHECKSUM | PF_COMPRESS | (last ? PF_LAST : PacketFlags{}));
      // The flags say compressed while the bytes are plain. That is right here, since OnPacket
      // takes packets after decoding and the flags merely tell how they travelled.
      Receive(PKT_FILE_DATA, DecodeHeader(packet)->Flags, std::span(packet).subspan(kHeaderSize));
      at += static_cast<uint32_t>(n);
    }
  }

  // The data of a run of PKT_FILE_DATA packets, checked to be contiguous from
  // offset and to end with the only PF_LAST.
  static Bytes Data(const std::vector<Packet>& packets, uint16_t id, uint32_t offset,
                    PacketFlags flags = PF_CHECKSUM) {
    Bytes data;
    uint32_t next = offset;
    bool last_seen = false;
    for (const Packet& p : packets) {
      if (p.header.Type != PKT_FILE_DATA) continue;
      EXPECT_FALSE(last_seen) << "data after the last chunk";
      const std::optional<FileData> d = ReadFileData(p.payload);
      EXPECT_TRUE(d);
      EXPECT_EQ(d->id, id);
      // Each chunk must begin where the one before it ended: a run from offset 1234 with a first
      // chunk of 4074 bytes must go on at 5308.
      EXPECT_EQ(d->offset, next);
      EXPECT_LE(p.payload.size(), static_cast<size_t>(kMaxPayload));
      last_seen = p.header.Flags.Has(PF_LAST);
      EXPECT_EQ(p.header.Flags.Without(PF_LAST), flags);
      data.insert(data.end(), d->data.begin(), d->data.end());
      next += static_cast<uint32_t>(d->data.size());
    }
    // This also fails when there was no data packet at all, so an empty result cannot pass for an
    // empty file.
    EXPECT_TRUE(last_seen);
    return data;
  }

  // Repeats in a row count once, so a begin with three chunks gives two types. Two listings in a
  // row also become one; where the number matters, the tests count entries or packets as well.
  static std::vector<PacketType> Types(const std::vector<Packet>& packets) {
    std::vector<PacketType> types;
    for (const Packet& p : packets) {
      if (types.empty() || types.back() != p.header.Type) types.push_back(p.header.Type);
    }
    return types;
  }

  test::TempDir dir_;
  // Belongs to the fixture and not to the work, as the registry outlives a connection. The tests
  // on resuming and on stable ids rest on this.
  FileIdRegistry ids_;
  test::TestClock clock_;
  FakeLink link_;
  // Declared last and so destroyed first: the work refers to the ids, the clock and the link, and
  // at its end may still write into the temporary folder.
  std::unique_ptr<FileWork> work_;
};

// ---- the listing ----

TEST_F(FileWorkTest, ListingCarriesSizesDatesGbkNamesAndManifestFlags) {
  PutFile("report.txt", Pattern(1000), 1700000100);
  PutFile("通知.txt", Pattern(10), 1700000200);
  PutFile("manual.pdf", Pattern(20));
  PutFile("big.dbf", Bytes(50000, 'a'));
  PutFile(".hidden", Pattern(5));
  fs::create_directory(Outbox() / "folder");
  // Holds a comment, a CRLF line end, an empty line, two words for one file, a name without a file
  // and a word that means nothing. None of them may keep the other lines from taking effect.
  test::WriteFile(Outbox() / ".manifest",
                  "# flags of the outbox\n"
                  "通知.txt open\r\n"
                  "manual.pdf manual\n"
                  "\n"
                  "big.dbf gzip open\n"
                  "nothing.txt gzip\n"
                  "report.txt loud\n");
  Connect();
  const std::vector<Packet> packets = Take();
  ASSERT_EQ(packets.size(), 1u);
  const std::vector<FileDirEntry> entries = Entries(packets);
  // The hidden file, the folder and the manifest itself stay out of the listing.
  ASSERT_EQ(entries.size(), 4u);

  const FileDirEntry* report = Find(entries, "report.txt");
  ASSERT_TRUE(report);
  // The unknown word in the manifest changes nothing: the file keeps the flags of one that is not
  // mentioned.
  EXPECT_EQ(report->flags, FF_AUTO);
  EXPECT_EQ(report->attributes, 0);
  EXPECT_EQ(report->size, 1000u);
  EXPECT_EQ(report->gzipSize, 0u);
  EXPECT_EQ(report->date, 1700000100);
  // 0 is what the registry returns when it has run out of ids, and 0xFFFF is shared by
  // applications and old-file requests, so neither may name a listed file.
  EXPECT_NE(report->id, 0);
  EXPECT_NE(report->id, 0xFFFF);

  const FileDirEntry* notice = Find(entries, *Utf8ToGbk("通知.txt"));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->flags, FF_AUTO);
  EXPECT_EQ(notice->attributes, FA_OPEN);
  EXPECT_EQ(notice->date, 1700000200);

  const FileDirEntry* manual = Find(entries, "manual.pdf");
  ASSERT_TRUE(manual);
  // The word manual takes FF_AUTO away and puts nothing in its place.
  EXPECT_EQ(manual->flags, FileFlags{});

  // The station compares the plain size with its plain file and the gzip
  // size with what it receives: both are listed.
  const FileDirEntry* big = Find(entries, "big.dbf");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->flags, FF_AUTO | FF_GZIP);
  EXPECT_EQ(big->attributes, FA_OPEN);
  EXPECT_EQ(big->size, 50000u);
  const fs::path copy = StationDir() / "cache" / "big.dbf.gz";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(big->gzipSize, fs::file_size(copy));
  EXPECT_LT(big->gzipSize, 1000u);
  const Status unpacked = GunzipFile(copy, dir_ / "check");
  ASSERT_TRUE(unpacked.ok()) << unpacked.reason();
  EXPECT_EQ(test::ReadFile(dir_ / "check"), std::string(50000, 'a'));

  // Lines are counted as they stand in the file, with the comment and the empty line included,
  // which makes this the seventh.
  EXPECT_THAT(link_.log, HasSubstr(".manifest line 7: unknown word loud"));
  std::set<uint16_t> ids;
  for (const FileDirEntry& e : entries) ids.insert(e.id);
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(FileWorkTest, IdsStayWhenTheOutboxChangesAndManyFilesTakeSeveralPackets) {
  PutFile("a.txt", Pattern(10));
  PutFile("b.txt", Pattern(10));
  Connect();
  const std::vector<FileDirEntry> first = Entries(Take());
  ASSERT_EQ(first.size(), 2u);

  // Nothing changed: no listing at the next look.
  clock_.Advance(1000);
  EXPECT_TRUE(Take().empty());

  // Same name with another size and date: the id hangs on the name, so the changed file has to
  // keep it.
  PutFile("b.txt", Pattern(20), 1700009999);
  for (int i = 0; i < 120; ++i) PutFile("file" + std::to_string(1000 + i) + ".txt", Pattern(3));
  // The last look was at 1000 ms. At 1500 the poll interval has not passed and the changes stay
  // unseen; at 2000 they are listed.
  clock_.Advance(500);
  EXPECT_TRUE(Take().empty()) << "looked again before a second had passed";
  clock_.Advance(500);
  const std::vector<Packet> packets = Take();
  // The whole outbox is listed again, not just the changes: 122 entries at 51 to a packet make 51,
  // 51 and 20.
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].payload.size(), 51 * kFileDirEntrySize);
  EXPECT_EQ(packets[1].payload.size(), 51 * kFileDirEntrySize);
  EXPECT_EQ(packets[2].payload.size(), 20 * kFileDirEntrySize);
  const std::vector<FileDirEntry> second = Entries(packets);
  ASSERT_EQ(second.size(), 122u);
  EXPECT_EQ(Find(second, "a.txt")->id, Find(first, "a.txt")->id);
  EXPECT_EQ(Find(second, "b.txt")->id, Find(first, "b.txt")->id);
  EXPECT_EQ(Find(second, "b.txt")->size, 20u);
  EXPECT_EQ(Find(second, "b.txt")->date, 1700009999);

  // The next connection of the station sees the same ids.
  Connect();
  const std::vector<FileDirEntry> third = Entries(Take());
  EXPECT_EQ(Find(third, "a.txt")->id, Find(first, "a.txt")->id);
}

// The folder's watch sees nothing of a file changed through another hard
// link: the file-by-file look every ten seconds still lists it again.
TEST_F(FileWorkTest, AChangeThroughAnotherHardLinkIsListedAtTheNextFullLook) {
  const fs::path elsewhere = dir_ / "elsewhere.txt";
  test::WriteFile(elsewhere, "old");
  test::SetFileTime(elsewhere, 1700000000);
  fs::create_hard_link(elsewhere, Outbox() / "linked.txt");
  Connect();
  ASSERT_EQ(Entries(Take()).size(), 1u);

  test::WriteFile(elsewhere, "a longer text");
  test::SetFileTime(elsewhere, 1700005555);
  std::vector<FileDirEntry> relisted;
  int seconds = 0;
  // Runs to 12 seconds, past the 10 allowed, so that a listing which comes a little late is
  // reported with its second and not as missing.
  while (relisted.empty() && seconds < 12) {
    clock_.Advance(1000);
    ++seconds;
    relisted = Entries(Take());
  }
  ASSERT_EQ(relisted.size(), 1u) << "not listed again in " << seconds << " s";
  // The new text is 13 bytes long; the old one had 3.
  EXPECT_EQ(relisted[0].size, 13u);
  EXPECT_EQ(relisted[0].date, 1700005555);
  EXPECT_LE(seconds, 10);
}

TEST_F(FileWorkTest, NamesTheStationCannotTakeAreLeftOutAndSaidWhy) {
  PutFile("ok.txt", Pattern(1));
  PutFile(std::string(64, 'n'), Pattern(1));
  // The 21 Chinese characters take two bytes each in GBK, 42 in all. With 23 letters before them
  // the name has 65 bytes and is refused; the next name, with 21 letters, has 63 and just fits.
  // Its UTF-8 form is 84 bytes long, so the test also shows that the limit is counted in GBK.
  PutFile(std::string(23, 'x') + std::string("长名字长名字长名字长名字长名字长名字长名字"),
          Pattern(1));
  PutFile(std::string(21, 'y') + std::string("长名字长名字长名字长名字长名字长名字长名字"),
          Pattern(1));
  PutFile("tab\there", Pattern(1));
  PutFile("back\\slash", Pattern(1));
  Connect();
  const std::vector<FileDirEntry> entries = Entries(Take());
  ASSERT_EQ(entries.size(), 2u);  // 63 bytes in GBK fill the field
  EXPECT_EQ(NameOf(entries[0]), "ok.txt");
  EXPECT_EQ(NameOf(entries[1]).size(), 63u);
  EXPECT_THAT(link_.log, HasSubstr("is not listed: the name is 64 bytes in GBK, more than 63"));
  EXPECT_THAT(link_.log, HasSubstr("is not listed: the name is 65 bytes in GBK"));
  // The log writes the odd characters as hex escapes, so a name cannot break or disguise a log
  // line.
  EXPECT_THAT(link_.log,
              HasSubstr("tab\\x09here is not listed: a backslash or a control character"));
  EXPECT_THAT(link_.log, HasSubstr("back\\x5Cslash is not listed"));
}

// ---- serving ----

TEST_F(FileWorkTest, RequestFromAnOffsetGetsExactlyTheRestWithTheChosenFlags) {
  // Longer than the 64 KB the file is read ahead by: chunks straddle reads.
  const Bytes content = Pattern(150000);
  PutFile("report.txt", content);
  for (const PacketFlags flags : {PF_CHECKSUM, PacketFlags{}, PF_COMPRESS | PF_ENCRYPT,
                                  PF_COMPRESS | PF_ENCRYPT | PF_CHECKSUM}) {
    FileSettings settings;
    settings.data_flags = flags;
    // The settings are fixed for the life of a work, so each set of flags needs a connection of
    // its own.
    Connect(settings);
    const uint16_t id = Entries(Take()).at(0).id;
    // The cases are the whole file, a start inside the first chunk, a start exactly one full chunk
    // in, one beyond the first 64 KB, and one that leaves a single byte.
    for (const uint32_t offset : {0u, 1234u, 4074u, 70000u, 149999u}) {
      Request(id, offset, "report.txt");
      const std::vector<Packet> packets = Take();
      ASSERT_FALSE(packets.empty());
      EXPECT_EQ(packets[0].header.Type, PKT_FILE_BEGIN);
      EXPECT_EQ(packets[0].header.Flags, PF_LAST | PF_CHECKSUM);
      // The begin is three bytes: the id with its low byte first, then 1 for present.
      EXPECT_EQ(packets[0].payload,
                (Bytes{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 1}));
      EXPECT_EQ(Data(packets, id, offset, flags), Bytes(content.begin() + offset, content.end()))
          << "offset " << offset << " flags " << int{flags.bits()};
    }
  }
}

// Nothing left to send: one empty last chunk after the begin, or with
// empty_last_chunk off (--no-empty-chunk) the begin alone.
TEST_F(FileWorkTest, CompleteOrEmptyFilesEndWithOneEmptyLastChunkOrTheBeginAlone) {
  const Bytes content = Pattern(100);
  PutFile("empty.txt", {});
  PutFile("small.txt", content);
  for (const bool empty_chunk : {true, false}) {
    SCOPED_TRACE(empty_chunk ? "empty last chunk" : "begin alone");
    FileSettings settings;
    settings.empty_last_chunk = empty_chunk;
    Connect(settings);
    const std::vector<FileDirEntry> entries = Entries(Take());
    // An empty file from its start, a file asked for from exactly its end, and one asked for from
    // 50 bytes beyond its end are answered alike.
    for (const auto& [name, offset] :
         {std::pair{"empty.txt", 0u}, std::pair{"small.txt", 100u}, std::pair{"small.txt", 150u}}) {
      const uint16_t id = Find(entries, name)->id;
      Request(id, offset);
      const std::vector<Packet> packets = Take();
      ASSERT_EQ(packets.size(), empty_chunk ? 2u : 1u) << name;
      EXPECT_EQ(packets[0].header.Type, PKT_FILE_BEGIN);
      if (!empty_chunk) continue;
      const std::optional<FileData> d = ReadFileData(packets[1].payload);
      // The empty chunk repeats the offset that was asked, even 150 in a file of 100 bytes; it is
      // not cut back to the size.
      EXPECT_EQ(d->offset, offset);
      EXPECT_TRUE(d->data.empty());
      EXPECT_EQ(packets[1].header.Flags, PF_LAST | PF_CHECKSUM);
    }
    // A request from within the file is served as ever.
    const uint16_t small = Find(entries, "small.txt")->id;
    Request(small, 50);
    EXPECT_EQ(Data(Take(), small, 50), Bytes(content.begin() + 50, content.end()));
  }
}

TEST_F(FileWorkTest, GzipEntriesAreServedAsTheirGzipCopy) {
  Bytes content(30000, 'z');
  PutFile("report.txt", content);
  test::WriteFile(Outbox() / ".manifest", "report.txt gzip\n");
  Connect();
  const FileDirEntry entry = Entries(Take()).at(0);
  // Offsets count in the bytes that travel, here those of the gzip copy. Ten bytes of the copy are
  // skipped, not ten of the plain file, so the rest plus 10 makes gzipSize.
  Request(entry.id, 10);
  const Bytes gz = Data(Take(), entry.id, 10);
  const std::string whole = test::ReadFile(StationDir() / "cache" / "report.txt.gz");
  EXPECT_EQ(gz.size() + 10, entry.gzipSize);
  EXPECT_EQ(AsText(gz), whole.substr(10));
}

TEST_F(FileWorkTest, MissingFilesAreAnsweredNotPresent) {
  PutFile("gone.txt", Pattern(10));
  Connect();
  const uint16_t id = Entries(Take()).at(0).id;
  fs::remove(Outbox() / "gone.txt");
  // First an id that was listed and whose file has since gone, then one that was never given out.
  // The clock does not move, so no new listing mixes with the answers.
  for (const uint16_t asked : {id, uint16_t{4321}}) {
    Request(asked, 0, "gone.txt");
    const std::vector<Packet> packets = Take();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header.Type, PKT_FILE_BEGIN);
    const std::optional<FileBegin> begin = ReadFileBegin(packets[0].payload);
    EXPECT_EQ(begin->id, asked);
    EXPECT_EQ(begin->present, 0);
  }
  EXPECT_THAT(link_.log, HasSubstr("answered not present"));
}

TEST_F(FileWorkTest, ANewRequestEndsTheOneUnderWay) {
  PutFile("a.txt", Pattern(100000, 1));
  PutFile("b.txt", Pattern(500, 2));
  Connect();
  const std::vector<FileDirEntry> entries = Entries(Take());
  const uint16_t a = Find(entries, "a.txt")->id;
  const uint16_t b = Find(entries, "b.txt")->id;
  // Room means fewer unsent bytes than kFileSendRoom, so exactly this many closes the way.
  link_.unsent = kFileSendRoom;  // the station reads nothing for a while
  link_.accumulate = true;
  Request(a, 0);
  EXPECT_TRUE(Take().empty());
  for (const PacketType type : {PKT_FILE_BEGIN, PKT_FILE_DATA}) {
    // One byte below the limit lets one packet through, whose own size then closes the way again.
    // So the queued begin comes in the first round and the first chunk in the second.
    link_.unsent = kFileSendRoom - 1;
    const std::vector<Packet> packets = Take();
    ASSERT_EQ(packets.size(), 1u) << "one packet whenever there is room";
    EXPECT_EQ(packets[0].header.Type, type);
  }
  Request(b, 0);  // read while a is being sent
  link_.unsent = 0;
  link_.accumulate = false;
  const std::vector<Packet> packets = Take();
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_BEGIN, PKT_FILE_DATA));
  // Data checks the id of every chunk, so a single leftover chunk of a.txt would fail here.
  EXPECT_EQ(Data(packets, b, 0), Pattern(500, 2));
  EXPECT_THAT(link_.log, HasSubstr("sending a.txt (id " + std::to_string(a) + ") abandoned"));
}

TEST_F(FileWorkTest, ConfirmationsAreRecorded) {
  PutFile("report.txt", Pattern(10), 1700000123);
  Connect();
  const uint16_t id = Entries(Take()).at(0).id;
  ReceivePacket(BuildFileDonePacket(id));
  ReceivePacket(BuildFileDonePacket(999));
  const std::string record = test::ReadFile(StationDir() / "received.log");
  // The tab in front shows that another field comes before the id; its content is left open here.
  EXPECT_THAT(record, HasSubstr('\t' + std::to_string(id) + "\treport.txt\t10\t1700000123\n"));
  // The confirmation of an id that was not listed reaches the log but leaves no record.
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1);
  EXPECT_THAT(link_.log, HasSubstr("the station confirms report.txt"));
  EXPECT_THAT(link_.log, HasSubstr("confirms id 999, which this connection has not listed"));
}

TEST_F(FileWorkTest, OldFilesComeFromTheArchiveOfTheirDay) {
  const fs::path day = StationDir() / "archive" / "20261201";
  fs::create_directories(day);
  test::WriteFile(day / "报表.txt", "old content");
  test::SetFileTime(day / "报表.txt", 1796083200);
  Connect();
  Take();
  const std::string gbk = *Utf8ToGbk("报表.txt");
  // The reserved id marks a request by name and date; the file has no id of its own until it is
  // listed in the answer.
  Request(kOldFileRequestId, 0, gbk, 20261201);
  std::vector<Packet> packets = Take();
  EXPECT_THAT(link_.log, HasSubstr("the station requests id 65535, \"报表.txt\", date 20261201"));
  // The entry has to come before the begin, because it tells the station which id the begin and
  // the chunks speak of.
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_DIR, PKT_FILE_BEGIN, PKT_FILE_DATA));
  const std::vector<FileDirEntry> entries = Entries(packets);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(NameOf(entries[0]), gbk);
  // Begun by the master; the station asks again only when its operator does.
  EXPECT_EQ(entries[0].flags, FileFlags{});
  EXPECT_EQ(entries[0].size, 11u);
  EXPECT_EQ(entries[0].date, 1796083200);
  EXPECT_EQ(AsText(Data(packets, entries[0].id, 0)), "old content");
  // Asked for by id, as a station that lost it half-way does.
  Request(entries[0].id, 4);
  // From now on it is served like an outbox file: skipping the 4 bytes of "old " leaves "content".
  EXPECT_EQ(AsText(Data(Take(), entries[0].id, 4)), "content");

  struct Case {
    std::string name;
    uint32_t date;
    // True where the question is proper but there is no such file: the station gets a notice.
    // False where the request itself is refused: the station gets no packet, and the refusal goes
    // to the log.
    bool notice;
  };
  // In order: a day without a folder, a name missing from its day, a path that would lead to an
  // existing file, a thirteenth month, and a hidden name. The path is refused for its form,
  // although the file it points to is there.
  for (const Case& c : {Case{gbk, 20261202, true}, Case{"none.txt", 20261201, true},
                        Case{"../20261201/" + gbk, 20261201, false}, Case{gbk, 20261301, false},
                        Case{".hidden", 20261201, false}}) {
    Request(kOldFileRequestId, 0, c.name, c.date);
    packets = Take();
    if (c.notice) {
      ASSERT_EQ(packets.size(), 1u) << c.name;
      EXPECT_EQ(packets[0].header.Type, PKT_NOTICE);
      EXPECT_THAT(GbkToUtf8Lossy(AsText(packets[0].payload)), HasSubstr("主站没有"));
    } else {
      EXPECT_TRUE(packets.empty()) << c.name;
    }
  }
  EXPECT_THAT(link_.log, HasSubstr("old-file request refused"));
}

// ---- faults on demand ----

TEST_F(FileWorkTest, DropAfterBytesEndsTheConnectionAtExactlyThatMuchData) {
  const Bytes content = Pattern(10000);
  PutFile("report.txt", content);
  FileSettings settings;
  settings.drop_after_bytes = 5000;
  Connect(settings);
  const uint16_t id = Entries(Take()).at(0).id;
  Request(id, 0);
  std::vector<Packet> packets = Take();
  Bytes data;
  for (const Packet& p : packets) {
    if (p.header.Type != PKT_FILE_DATA) continue;
    const auto d = ReadFileData(p.payload);
    data.insert(data.end(), d->data.begin(), d->data.end());
    // The chunk cut by the budget is not the end of the file and must not say so, or the station
    // would take half a file for the whole. Here 5000 bytes travel as 4074 and 926.
    EXPECT_FALSE(p.header.Flags.Has(PF_LAST));
  }
  EXPECT_EQ(data, Bytes(content.begin(), content.begin() + 5000));
  EXPECT_TRUE(link_.dropped);
  // The fake link would still take packets; it is the work that stays silent after the drop.
  EXPECT_TRUE(Take().empty());

  // The next connection resumes; the budget is again 5000, enough now.
  link_.dropped = false;
  Connect(settings);
  Take();
  // The id from the first connection still holds, since the registry was not replaced.
  Request(id, 5000);
  EXPECT_EQ(Data(Take(), id, 5000), Bytes(content.begin() + 5000, content.end()));
  // The last chunk uses up the budget to the byte: the file arrives complete, and the connection
  // ends all the same.
  EXPECT_TRUE(link_.dropped);
}

TEST_F(FileWorkTest, DropAfterCommandArmsTheNextTransferOnly) {
  const Bytes content = Pattern(9000);
  PutFile("report.txt", content);
  Connect();
  const uint16_t id = Entries(Take()).at(0).id;
  EXPECT_EQ(work_->Run({FileCommand::Kind::DropAfter, 100}),
            "ok 4711 is dropped after 100 bytes of its next transfer");
  Request(id, 2000);
  const std::vector<Packet> packets = Take();
  ASSERT_EQ(packets.size(), 2u);
  // The budget counts the bytes sent and not the place in the file: starting at 2000, the station
  // gets bytes 2000 to 2099.
  EXPECT_EQ(ReadFileData(packets[1].payload)->data.size(), 100u);
  EXPECT_TRUE(link_.dropped);
}

// A push is the answer to a request from offset 0, with no request; it ends
// the transfer under way, and a name that was never listed is refused.
TEST_F(FileWorkTest, PushSendsTheWholeFileUnasked) {
  const Bytes pushed = Pattern(9000);
  PutFile("other.txt", Pattern(20000));
  PutFile("pushed.txt", pushed);
  FileSettings settings;
  settings.rate = 10000;  // other.txt is still under way when the push comes
  Connect(settings);
  const std::vector<FileDirEntry> entries = Entries(Take());
  const uint16_t other = Find(entries, "other.txt")->id;
  const uint16_t id = Find(entries, "pushed.txt")->id;
  Request(other, 0);
  // Sends the begin of other.txt and as much of it as the rate allows at once, so most of its
  // 20000 bytes are still to come.
  Take();
  EXPECT_EQ(work_->Run({FileCommand::Kind::Push, 0, "pushed.txt"}),
            "ok pushed.txt (id " + std::to_string(id) + ") pushed to 4711 unasked");
  std::vector<Packet> packets;
  // Four seconds in steps of 100 ms, well beyond the 0.9 s that 9000 bytes take at this rate.
  for (int i = 0; i < 40; ++i) {
    clock_.Advance(100);
    work_->Pump();
    for (Packet& p : Take()) packets.push_back(std::move(p));
  }
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].header.Type, PKT_FILE_BEGIN);
  const std::optional<FileBegin> begin = ReadFileBegin(packets[0].payload);
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->id, id);
  EXPECT_EQ(begin->present, 1);
  // Fails on any chunk of another id, so it also shows that nothing more of other.txt followed the
  // push.
  EXPECT_EQ(Data(packets, id, 0), pushed);
  EXPECT_THAT(link_.log, HasSubstr("sending other.txt (id " + std::to_string(other) + ") abandoned"));

  EXPECT_EQ(work_->Run({FileCommand::Kind::Push, 0, "missing.txt"}),
            "error no outbox file missing.txt is listed to 4711");
  // A refused push sends nothing, neither a begin nor a notice.
  EXPECT_TRUE(Take().empty());
}

TEST_F(FileWorkTest, CorruptNextSpoilsOneDataPacketUnderChecksum) {
  PutFile("report.txt", Pattern(10000));
  FileSettings settings;
  settings.data_flags = PF_COMPRESS;
  Connect(settings);
  const uint16_t id = Entries(Take()).at(0).id;
  EXPECT_EQ(work_->Run({FileCommand::Kind::CorruptNext}),
            "ok the next data packet to 4711 goes out with a wrong checksum");
  Request(id, 0);
  const std::vector<Packet> packets = Take();
  // The begin, then 10000 bytes as 4074, 4074 and 1852.
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_FALSE(packets[0].spoiled);  // the begin
  EXPECT_TRUE(packets[1].spoiled);
  // The connection sends without checksums, so this one packet needs PF_CHECKSUM added; otherwise
  // there would be no checksum to get wrong.
  EXPECT_EQ(packets[1].header.Flags, PF_COMPRESS | PF_CHECKSUM);
  EXPECT_FALSE(packets[2].spoiled);
  // Both the fault and the added flag hold for a single packet. The begin before it did not use
  // the fault up, as it is not a data packet.
  EXPECT_EQ(packets[2].header.Flags, PF_COMPRESS);
  EXPECT_FALSE(packets[3].spoiled);
  EXPECT_THAT(link_.log, HasSubstr("checksum spoiled"));
}

TEST_F(FileWorkTest, RatePacesTheData) {
  PutFile("report.txt", Pattern(5000));
  FileSettings settings;
  settings.rate = 10000;  // chunks of 1000 bytes, ten a second
  Connect(settings);
  const uint16_t id = Entries(Take()).at(0).id;
  Request(id, 0);
  std::vector<Packet> packets = Take();
  // The first chunk goes out together with the begin; the pacing starts after it.
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(ReadFileData(packets[1].payload)->data.size(), 1000u);
  EXPECT_GT(work_->MillisUntilDue(), 50u);
  // 1000 bytes at 10000 a second take 100 ms; one more leaves space for rounding up.
  EXPECT_LE(work_->MillisUntilDue(), 101u);
  size_t chunks = 1;
  for (int step = 0; step < 10; ++step) {
    clock_.Advance(100);
    chunks += Take().size();
  }
  // 5000 bytes make five chunks, four of them within the loop. The steps left over must bring
  // nothing.
  EXPECT_EQ(chunks, 5u);
}

// ---- uploads ----

TEST_F(FileWorkTest, UploadIsListedBackRequestedReceivedAndConfirmed) {
  Connect();
  Take();
  const Bytes content = Pattern(10000);
  Apply("REPORT.TXT", 10000, 1700000555);
  std::vector<Packet> packets = Take();
  // The station applies under the shared application id, so the master first lists the file back
  // with an id of its own and then requests it by that id.
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_DIR, PKT_FILE_REQUEST));
  const std::vector<FileDirEntry> listed = Entries(packets);
  ASSERT_EQ(listed.size(), 1u);
  const FileDirEntry entry = listed[0];
  EXPECT_EQ(NameOf(entry), "REPORT.TXT");
  EXPECT_EQ(entry.flags, FF_UPLOAD | FF_STATION);
  EXPECT_NE(entry.id, kStationApplicationId);
  EXPECT_EQ(entry.size, 10000u);
  EXPECT_EQ(entry.date, 1700000555);
  const std::optional<FileRequest> request = ReadFileRequest(packets[1].payload);
  EXPECT_EQ(request->id, entry.id);
  EXPECT_EQ(request->offset, 0u);
  EXPECT_EQ(request->name, "REPORT.TXT");
  EXPECT_EQ(packets[1].header.Flags, PF_LAST | PF_CHECKSUM);

  Upload(entry.id, content, 0);
  packets = Take();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.Type, PKT_FILE_DONE);
  EXPECT_EQ(ReadFileId(packets[0].payload), entry.id);
  EXPECT_EQ(test::ReadFile(Inbox() / "REPORT.TXT"), AsText(content));
  // The file takes the date given in the application, not the time it arrived.
  EXPECT_EQ(ModificationTime(Inbox() / "REPORT.TXT"), 1700000555);
  EXPECT_FALSE(fs::exists(Inbox() / ".partial" / "REPORT.TXT"));
  EXPECT_THAT(link_.log,
              HasSubstr("upload of REPORT.TXT complete: 10000 bytes, now inbox/REPORT.TXT"));

  // Applied again: the inbox holds it.
  Apply("REPORT.TXT", 10000, 1700000555);
  packets = Take();
  ASSERT_EQ(packets.size(), 1u);
  // FF_UPLOADED answers the application, and no request follows. Name, size and date are the same
  // as before, so the id is too.
  EXPECT_EQ(Entries(packets).at(0).flags, FF_UPLOAD | FF_STATION | FF_UPLOADED);
  EXPECT_EQ(Entries(packets).at(0).id, entry.id);

  // A new version of the same name has an id of its own and replaces the file.
  const Bytes second = Pattern(300, 9);
  // Another size and date make another version, although the name is the same.
  Apply("REPORT.TXT", 300, 1700000999);
  packets = Take();
  const uint16_t id2 = Entries(packets).at(0).id;
  EXPECT_NE(id2, entry.id);
  Upload(id2, second, 0);
  Take();
  EXPECT_EQ(test::ReadFile(Inbox() / "REPORT.TXT"), AsText(second));
  EXPECT_THAT(link_.log, HasSubstr("replacing the earlier file"));
}

TEST_F(FileWorkTest, ApplicationsAreRequestedOneAtATime) {
  Connect();
  Take();
  Apply("A.TXT", 5, 1700000001);
  Apply("B.TXT", 6, 1700000002);
  Apply("EMPTY.TXT", 0, 1700000003);
  std::vector<Packet> packets = Take();
  // All three are listed back at once but only the first is requested; the last two listings stand
  // in a row and count as one type here.
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_DIR, PKT_FILE_REQUEST, PKT_FILE_DIR));
  const std::vector<FileDirEntry> entries = Entries(packets);
  ASSERT_EQ(entries.size(), 3u);
  Upload(entries[0].id, Bytes(5, 'a'), 0);
  packets = Take();
  // The confirmation of one upload comes before the request for the next, within the same pass.
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_DONE, PKT_FILE_REQUEST));
  EXPECT_EQ(ReadFileRequest(packets[1].payload)->id, entries[1].id);
  Upload(entries[1].id, Bytes(6, 'b'), 0);
  packets = Take();
  EXPECT_EQ(ReadFileRequest(packets.at(1).payload)->id, entries[2].id);
  // An empty file: the station answers present and sends no chunk.
  ReceivePacket(BuildFileBeginPacket({entries[2].id, 1}));
  packets = Take();
  // With 0 bytes announced the begin alone completes the upload; waiting for a last chunk would
  // hold up the queue.
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_DONE));
  EXPECT_EQ(fs::file_size(Inbox() / "EMPTY.TXT"), 0u);
}

TEST_F(FileWorkTest, PartialUploadIsResumedOnTheNextConnection) {
  const Bytes content = Pattern(20000);
  Connect();
  Take();
  Apply("BIG.DBF", 20000, 1700000000);
  const uint16_t id = Entries(Take()).at(0).id;
  Upload(id, content, 0, 4074, 2);  // two chunks, then the line goes
  Connect();
  // Gathered in memory while the connection lasted, written at its end.
  EXPECT_EQ(fs::file_size(Inbox() / ".partial" / "BIG.DBF"), 8148u);
  Take();
  Apply("BIG.DBF", 20000, 1700000000);
  std::vector<Packet> packets = Take();
  EXPECT_EQ(Entries(packets).at(0).id, id);
  const std::optional<FileRequest> request = ReadFileRequest(packets.at(1).payload);
  // Two chunks of 4074 bytes were held, so the request asks for the rest from 8148.
  EXPECT_EQ(request->offset, 8148u);
  Upload(id, content, 8148);
  EXPECT_THAT(Types(Take()), ElementsAre(PKT_FILE_DONE));
  EXPECT_EQ(test::ReadFile(Inbox() / "BIG.DBF"), AsText(content));
  EXPECT_THAT(link_.log, HasSubstr("resuming the partial upload after 8148 of 20000 bytes"));

  // A partial copy of another version is not resumed.
  Apply("OTHER.DBF", 20000, 1700000000);
  const uint16_t other = Entries(Take()).at(0).id;
  Upload(other, content, 0, 4074, 1);
  Connect();
  Take();
  // One second's difference in the date makes it another version. Joining its rest to the old
  // beginning would mix two files, so the request starts at 0.
  Apply("OTHER.DBF", 20000, 1700000001);
  EXPECT_EQ(ReadFileRequest(Take().at(1).payload)->offset, 0u);
}

TEST_F(FileWorkTest, GzipUploadIsUnpacked) {
  const Bytes content = Pattern(3000);
  // 3000 random bytes hardly shrink and 20000 equal ones nearly vanish. The copy is thus far
  // smaller than the 23000 bytes announced, yet still takes several chunks of 1000.
  test::WriteFile(dir_ / "plain", AsText(content) + std::string(20000, 'x'));
  const Status zipped = GzipFile(dir_ / "plain", dir_ / "plain.gz");
  ASSERT_TRUE(zipped.ok()) << zipped.reason();
  const std::string gz = test::ReadFile(dir_ / "plain.gz");
  Connect();
  Take();
  Apply("DATA.TXT", 23000, 1700000000, static_cast<uint32_t>(gz.size()));
  std::vector<Packet> packets = Take();
  const FileDirEntry entry = Entries(packets).at(0);
  EXPECT_EQ(entry.flags, FF_UPLOAD | FF_STATION | FF_GZIP);
  EXPECT_EQ(entry.gzipSize, gz.size());
  Upload(entry.id, Bytes(gz.begin(), gz.end()), 0, 1000);
  EXPECT_THAT(Types(Take()), ElementsAre(PKT_FILE_DONE));
  // The inbox gets the unpacked file under the applied name, and the check on the partial folder
  // shows that no gzip copy is left behind.
  EXPECT_EQ(test::ReadFile(Inbox() / "DATA.TXT"), AsText(content) + std::string(20000, 'x'));
  EXPECT_EQ(ModificationTime(Inbox() / "DATA.TXT"), 1700000000);
  EXPECT_TRUE(fs::is_empty(Inbox() / ".partial"));
}

TEST_F(FileWorkTest, DamagedUploadsAreRejected) {
  struct Case {
    const char* name;
    // The size of the plain file as applied for; with a gzip_size it is compared with what the
    // copy unpacks to.
    uint32_t announced;
    Bytes sent;
    uint32_t gzip_size;
    const char* why;
  };
  const std::string gz = [&] {
    test::WriteFile(dir_ / "p", "hello");
    EXPECT_TRUE(GzipFile(dir_ / "p", dir_ / "p.gz").ok());
    return test::ReadFile(dir_ / "p.gz");
  }();
  // Each case breaks one thing: too few bytes, too many, the announced number of bytes that are
  // not gzip, and a sound gzip copy of 5 bytes announced as 6.
  const Case cases[] = {
      {"SHORT.TXT", 100, Pattern(90), 0, "the data end after 90 of 100 announced bytes"},
      {"LONG.TXT", 100, Pattern(110), 0, "more bytes than the 100 announced"},
      {"NOTGZ.TXT", 5, Pattern(40), 40, "cannot unpack the gzip upload"},
      {"WRONGSIZE.TXT", 6, Bytes(gz.begin(), gz.end()), static_cast<uint32_t>(gz.size()),
       "it unpacks to 5 bytes, not the 6 announced"},
  };
  Connect();
  Take();
  for (const Case& c : cases) {
    Apply(c.name, c.announced, 1700000000, c.gzip_size);
    const uint16_t id = Entries(Take()).at(0).id;
    // In chunks of 50 the long file comes as 50, 50 and 10, so the excess shows at the third
    // chunk. The short one comes as 50 and 40, with PF_LAST on the second.
    Upload(id, c.sent, 0, 50);
    const std::vector<Packet> packets = Take();
    ASSERT_EQ(packets.size(), 1u) << c.name;
    // The station gets a notice in place of PKT_FILE_DONE, so it is not told that the file has
    // arrived.
    EXPECT_EQ(packets[0].header.Type, PKT_NOTICE) << c.name;
    EXPECT_FALSE(fs::exists(Inbox() / c.name)) << c.name;
    EXPECT_THAT(link_.log, HasSubstr(std::string(c.name) + " (id " + std::to_string(id) +
                                     ") rejected: " + c.why));
    // The same version again is listed back rejected, and not requested.
    Apply(c.name, c.announced, 1700000000, c.gzip_size);
    const std::vector<Packet> again = Take();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Entries(again).at(0).flags & FF_REJECTED, FF_REJECTED);
  }
  EXPECT_TRUE(fs::is_empty(Inbox() / ".partial"));
}

TEST_F(FileWorkTest, UnsafeUploadNamesAreRefused) {
  Connect();
  Take();
  // Ways out of the folder, hidden names, both path separators, a name kept for the station's own
  // items, bytes that are not GBK, a control character and no name at all.
  const std::string cases[] = {"../ESCAPE.TXT", "..",       ".",     ".PARTIAL",
                               "A/B.TXT",       "A\\B.TXT", "#LOG#", "\xff\xff.TXT",
                               "TAB\tNAME",     ""};
  for (const std::string& name : cases) {
    Apply(name, 10, 1700000000);
    const std::vector<Packet> packets = Take();
    EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_DIR, PKT_NOTICE)) << name;
    const std::vector<FileDirEntry> entries = Entries(packets);
    ASSERT_EQ(entries.size(), 1u);
    // Refused names are still listed back, byte for byte as they came, so the station can match
    // the refusal to its application. No request follows.
    EXPECT_EQ(entries[0].flags, FF_UPLOAD | FF_STATION | FF_REJECTED) << name;
    EXPECT_EQ(NameOf(entries[0]), name);
  }
  EXPECT_FALSE(fs::exists(StationDir() / "ESCAPE.TXT"));
  // No upload was begun, so not even the folder for partial copies has been made.
  EXPECT_FALSE(fs::exists(Inbox() / ".partial"));
}

TEST_F(FileWorkTest, MissingAnswersGapsAndStops) {
  Connect();
  Take();
  Apply("GONE.TXT", 10, 1700000000);
  Apply("GAP.TXT", 10000, 1700000000);
  std::vector<Packet> packets = Take();
  const std::vector<FileDirEntry> entries = Entries(packets);
  // The 0 stands for not present. The upload is given up and the next one requested, so a missing
  // file does not block those behind it.
  ReceivePacket(BuildFileBeginPacket({entries[0].id, 0}));
  packets = Take();
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_REQUEST));  // on to the next
  EXPECT_THAT(link_.log, HasSubstr("the station answers that GONE.TXT is missing or changed"));

  // A chunk lost on the way: the rest is asked for again from what is held.
  const Bytes content = Pattern(10000);
  ReceivePacket(BuildFileBeginPacket({entries[1].id, 1}));
  const Bytes first =
      BuildFileDataPacket(entries[1].id, 0, std::span(content).first(4074), PF_CHECKSUM);
  const Bytes third =
      BuildFileDataPacket(entries[1].id, 8148, std::span(content).subspan(8148), PF_LAST);
  // The chunk from 4074 to 8147 is left out. The one after it carries PF_LAST, which must not
  // complete the file while bytes are missing.
  Receive(PKT_FILE_DATA, DecodeHeader(first)->Flags, std::span(first).subspan(kHeaderSize));
  Receive(PKT_FILE_DATA, DecodeHeader(third)->Flags, std::span(third).subspan(kHeaderSize));
  packets = Take();
  ASSERT_EQ(packets.size(), 1u);
  // One request, from the end of the unbroken part. The chunk from 8148 is not kept beyond the gap
  // and has to come again.
  EXPECT_EQ(ReadFileRequest(packets[0].payload)->offset, 4074u);
  Upload(entries[1].id, content, 4074);
  EXPECT_THAT(Types(Take()), ElementsAre(PKT_FILE_DONE));
  EXPECT_EQ(test::ReadFile(Inbox() / "GAP.TXT"), AsText(content));

  // A stop keeps the partial copy for a later application.
  EXPECT_EQ(work_->Run({FileCommand::Kind::UploadStop}),
            "error station 4711 has no upload under way");
  Apply("STOP.TXT", 10000, 1700000000);
  const uint16_t stop = Entries(Take()).at(0).id;
  Upload(stop, content, 0, 4074, 1);
  EXPECT_EQ(work_->Run({FileCommand::Kind::UploadStop}),
            "ok upload stop of STOP.TXT (id " + std::to_string(stop) + ") sent to 4711");
  packets = Take();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].header.Type, PKT_UPLOAD_STOP);
  EXPECT_EQ(ReadFileId(packets[0].payload), stop);
  // The stop itself writes the partial copy out; here no end of the connection is needed for it.
  EXPECT_EQ(fs::file_size(Inbox() / ".partial" / "STOP.TXT"), 4074u);
  Upload(stop, content, 4074);  // late chunks are ignored
  EXPECT_TRUE(Take().empty());
  EXPECT_FALSE(fs::exists(Inbox() / "STOP.TXT"));
}

TEST_F(FileWorkTest, SilentUploadIsAskedForAgainThenGivenUp) {
  FileSettings settings;
  settings.upload_timeout_ms = 60000;
  Connect(settings);
  Take();
  Apply("SLOW.TXT", 10, 1700000000);
  EXPECT_EQ(Take().size(), 2u);
  // The first request came with the listing, and these three repeats make the four of the log
  // line. The fourth silence brings no request.
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(60000);
    const std::vector<Packet> packets = Take();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header.Type, PKT_FILE_REQUEST);
  }
  clock_.Advance(60000);
  EXPECT_TRUE(Take().empty());
  EXPECT_THAT(link_.log, HasSubstr("SLOW.TXT: no answer for 60 s; given up after 4 requests"));
}

TEST_F(FileWorkTest, TheStationsLogAndIniAreFetchedOnRequest) {
  clock_.SetNow(1798729200);  // 2026-12-31 23:00 at UTC+8
  Connect();
  Take();
  const std::string answer = work_->Run({FileCommand::Kind::RequestLog});
  EXPECT_THAT(answer, ::testing::StartsWith("ok #LOG# of 4711 requested (id "));
  std::vector<Packet> packets = Take();
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_DIR, PKT_FILE_REQUEST));
  const FileDirEntry log = Entries(packets).at(0);
  EXPECT_EQ(NameOf(log), "#LOG#");
  // FF_STATION is absent because the master asks here of its own accord; the station has not
  // applied.
  EXPECT_EQ(log.flags, FF_UPLOAD);
  EXPECT_THAT(work_->Run({FileCommand::Kind::RequestLog}), HasSubstr("is already requested"));
  EXPECT_THAT(work_->Run({FileCommand::Kind::RequestIni}),
              HasSubstr("after the uploads before it"));
  packets = Take();
  EXPECT_EQ(NameOf(Entries(packets).at(0)), "#INI#");
  // Listed but not yet requested, since the log is still under way; uploads go one at a time
  // whoever started them.
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_DIR));

  Upload(log.id, Pattern(9000, 3), 0);
  // The end of the log's upload frees the way for the request for "#INI#".
  packets = Take();
  // No confirmation for the log: the station needs none.
  EXPECT_THAT(Types(packets), ElementsAre(PKT_FILE_REQUEST));
  // The name takes month and day from the clock, while "#INI#" below is stored under a fixed name.
  EXPECT_EQ(test::ReadFile(Inbox() / "NOVAR1231.log"), AsText(Pattern(9000, 3)));
  const uint16_t ini = ReadFileRequest(packets[0].payload)->id;
  Upload(ini, Bytes{'[', 'C', ']'}, 0);
  EXPECT_THAT(Types(Take()), ElementsAre(PKT_FILE_DONE));
  EXPECT_EQ(test::ReadFile(Inbox() / "NOVAR.ini"), "[C]");
}

TEST(UploadNamesTest, OnlyPlainVisibleNamesAreSafe) {
  // A dot counts against a name only at its start, so "X." and "A..B" pass.
  for (const char* name : {"REPORT.TXT", "报表.XLS", "A B.TXT", "X.", "A..B"}) {
    EXPECT_TRUE(IsSafeUploadName(name)) << name;
  }
  for (const char* name :
       {"", ".", "..", ".A", "..A", "A/B", "/A", "A\\B", "A\nB", "#INI#", "#LOG#"}) {
    EXPECT_FALSE(IsSafeUploadName(name)) << name;
  }
  // The day changes at midnight in UTC+8, when it is still 16:00 on 31 December in UTC. One second
  // earlier the name still belongs to the old day.
  EXPECT_EQ(StationLogName(1798732800), "NOVAR0101.log");  // 2027-01-01 00:00 at UTC+8
  EXPECT_EQ(StationLogName(1798732800 - 1), "NOVAR1231.log");
}

}  // namespace
}  // namespace veltra
