// Writes the seed corpus of every fuzz target under DIR/<target>/: packets
// made by the station's own codec, directories and requests made by its
// own message builders, a real gzip file, configuration and cipher-table
// files, and a certificate store made with OpenSSL. Run as
//   veltra_fuzz_seeds fuzz/corpus
// It replaces the files it writes and leaves others alone.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/key_store.h"
#include "fuzz/fuzz_support.h"
#include "link/cipher_table.h"
#include "link/last_packet_sink.h"
#include "link/packet_codec.h"
#include "link/wire_coding.h"
#include "text/gbk_text.h"
#include "tls/openssl_ptr.h"
#include "transfer/file_dir_entry.h"
#include "transfer/file_messages.h"
#include "transfer/file_uploader.h"
#include "transfer/upload_messages.h"

namespace {

using namespace veltra;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Set once by main before the seed functions run; WriteSeed puts each target's folder under it.
fs::path g_root;

// Makes the target's folder if needed and replaces a file of the same name. A folder that cannot
// be made throws from create_directories; a failed file ends the process with status 1.
void WriteSeed(const std::string& target, const std::string& name, std::span<const uint8_t> bytes) {
  const fs::path folder = g_root / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that did not open also leaves the stream failed, so this test covers the open as well
  // as the write.
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
    std::exit(1);
  }
}

void WriteSeed(const std::string& target, const std::string& name, std::string_view text) {
  WriteSeed(target, name, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The result is dereferenced untested, so the text must be convertible to GBK.
std::string Gbk(std::string_view utf8) { return *Utf8ToGbk(utf8); }

// ---- Packets through the codec ----

struct Codec {
  LastPacketSink sink;
  fuzz::FixedClock clock;
  fuzz::NullLogger log;
  // Stands last because it is built from the three members above, and members are initialised in
  // the order they are declared.
  PacketCodec codec{sink, clock, log, DefaultCipherTable()};

  // The packet as it travels: type, flags and plain payload in, the wire
  // bytes (compressed, enciphered, sealed as the flags say) out.
  Bytes Wire(PacketType type, PacketFlags flags, std::span<const uint8_t> payload) {
    // The codec sends into the sink, which keeps the packet. It is returned by value, so the
    // caller's copy outlives the next call.
    const Bytes packet = MakePlainPacket(type, flags, payload);
    if (!codec.SendPacket(packet.data(), static_cast<int>(packet.size()), true)) std::exit(1);
    return sink.last;
  }
};

// Converts the name before cutting it, because the limit of kFileNameField - 1 counts GBK bytes
// and not UTF-8 ones.
Bytes Entry(std::string_view utf8_name, FileFlags flags, uint16_t id, uint32_t size, uint32_t gzip_size, int32_t date) {
  const std::string name = Gbk(utf8_name);
  return EncodedFileDirEntry(MakeFileDirEntry(std::string_view(name).substr(0, kFileNameField - 1), flags, id, size,
                                              gzip_size, date));
}

// Six entries laid end to end with ids 1 to 6, used both as a packet's payload and as the listing
// in the directory seeds.
Bytes Directory() {
  constexpr int32_t kDate = 1699990000;
  Bytes payload;
  for (const Bytes& entry : {Entry("report.txt", FF_AUTO, 1, 5000, 0, kDate),
                             Entry("数据.dbf", FF_AUTO | FF_GZIP, 2, 9000, 300, kDate),
                             Entry("notice.txt", FF_AUTO, 3, 40, 0, kDate),
                             Entry("refused-拒收.txt", FF_AUTO, 4, 10, 0, kDate),
                             Entry(kLogItemName, FF_UPLOAD, 5, 0, 0, 0),
                             Entry("send.txt", FF_UPLOAD | FF_STATION | FF_UPLOADED, 6, 70, 0, kDate)}) {
    payload.insert(payload.end(), entry.begin(), entry.end());
  }
  return payload;
}

// Cuts the header off a built packet, since the upload target puts its own header on each payload.
// The packet must be at least kHeaderSize bytes long.
Bytes Payload(std::span<const uint8_t> packet) { return Bytes(packet.begin() + kHeaderSize, packet.end()); }

Bytes Le32(uint32_t value) {
  Bytes bytes(4);
  EncodeFixed32(bytes.data(), value);
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void PacketSeeds() {
  Codec c;
  const Bytes notice = AsBytes(Gbk("今日15:00后停止接收申购文件。"));
  // The run of 600 equal letters gives the compressed packet something to shrink.
  const Bytes text = AsBytes(std::string(600, 'a') + "fund 0001 nav 1.0234\r\n");
  const Bytes data = Concat({Bytes{1, 0}, Le32(0), text});
  const Bytes random = [] {
    Bytes bytes(300);
    // A fixed, nonzero start gives the same bytes on each run; from zero the shifts below would
    // yield nothing but zeros.
    uint32_t x = 2463534242u;
    for (uint8_t& b : bytes) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    return bytes;
  }();
  // The stream seeds below pick from this list by index, for example 0 for the plain notice and 5
  // for the time, so a new packet belongs at the end.
  const std::vector<std::pair<std::string, Bytes>> packets{
      {"notice", c.Wire(PKT_NOTICE, PF_LAST | PF_CHECKSUM, notice)},
      {"notice-box-enciphered", c.Wire(PKT_NOTICE, PF_LAST | PF_MSGBOX | PF_ENCRYPT | PF_CHECKSUM, notice)},
      {"dir-compressed-enciphered", c.Wire(PKT_FILE_DIR, PF_LAST | PF_COMPRESS | PF_ENCRYPT | PF_CHECKSUM, Directory())},
      {"data-compressed", c.Wire(PKT_FILE_DATA, PF_LAST | PF_COMPRESS | PF_CHECKSUM, data)},
      {"data-random-enciphered", c.Wire(PKT_FILE_DATA, PF_ENCRYPT | PF_CHECKSUM, random)},
      {"time", c.Wire(PKT_TIME, PF_LAST, Le32(1700000000))},
      {"never-deciphered", c.Wire(kNeverDecipheredType, PF_LAST | PF_ENCRYPT | PF_CHECKSUM, text)},
  };
  for (const auto& [name, wire] : packets) WriteSeed("fuzz_packet_decode", name, wire);

  // The stream: several packets back to back, idle packets among them,
  // cut into events and reads of a few sizes.
  const Bytes idle = c.Wire(PKT_IDLE, PF_LAST, {});
  const Bytes stream = Concat({idle, packets[2].second, packets[0].second, idle, packets[3].second,
                               packets[5].second, c.Wire(PKT_ACK_READY, PF_LAST, {})});
  // The target adds one to each of the first two bytes to get the event and read sizes: 255, 255
  // gives events and reads of up to 256 bytes.
  WriteSeed("fuzz_receive_stream", "whole-reads", Concat({Bytes{255, 255}, stream}));
  // Events of 7 bytes, read at most 3 at a time, so a full event takes at least three reads.
  WriteSeed("fuzz_receive_stream", "small-events", Concat({Bytes{6, 2}, stream}));
  // Events of 17 bytes, each read one byte at a time.
  WriteSeed("fuzz_receive_stream", "byte-reads", Concat({Bytes{16, 0}, stream}));
  // Bytes follow the quit packet on purpose: if the receiver asks to drop the connection, the
  // target resets it and carries on with the next event.
  WriteSeed("fuzz_receive_stream", "quit-then-more",
            Concat({Bytes{40, 7}, packets[0].second, c.Wire(PKT_QUIT, PF_LAST, {}), packets[1].second}));

  // Control messages: [type][flags][plain payload].
  const auto control = [](PacketType type, PacketFlags flags, const Bytes& payload) {
    // No codec here: the payload goes in plain, behind one byte of type and one of flags.
    return Concat({Bytes{TypeByte(type), flags.bits()}, payload});
  };
  Bytes version = Concat({Le32(20990101), Bytes(40, 0)});
  // The number takes bytes 0 to 3 and the zeros 4 to 43, so this sets one byte among the zeros.
  version[37] = 0x80;
  WriteSeed("fuzz_control_messages", "notice", control(PKT_NOTICE, PF_LAST, notice));
  WriteSeed("fuzz_control_messages", "notice-box", control(PKT_NOTICE, PF_LAST | PF_MSGBOX, notice));
  WriteSeed("fuzz_control_messages", "version-logo", control(PKT_LINK, PF_LAST, version));
  WriteSeed("fuzz_control_messages", "time", control(PKT_TIME, PF_LAST, Le32(1700000000)));
  WriteSeed("fuzz_control_messages", "time-kept", control(PKT_TIME, PacketFlags(0x40), Le32(1700000000)));
  WriteSeed("fuzz_control_messages", "ack-ready", control(PKT_ACK_READY, PF_LAST, {}));
  WriteSeed("fuzz_control_messages", "unknown", control(PacketType{200}, PF_LAST, Le32(7)));
}

// ---- The file work ----

void DirectorySeeds() {
  const Bytes directory = Directory();
  WriteSeed("fuzz_dir_merge", "one-listing", Concat({Bytes{0, 255}, directory}));
  // Copies laid: the listed version, a stale one, none, a partial gzip copy.
  WriteSeed("fuzz_dir_merge", "with-copies", Concat({Bytes{0b11'00'10'01, 255}, directory}));
  // A second listing with a new version of the first file and a renamed one.
  const Bytes relisted = Concat({Entry("report.txt", FF_AUTO, 1, 5100, 0, 1699990100),
                                 Entry("Report-2.TXT", FF_AUTO, 3, 40, 0, 1699990000)});
  // Against the first listing, id 1 grows from 5000 to 5100 bytes with a date 100 seconds later,
  // while id 3 keeps its size and date under a new name. The 6 equals the number of entries
  // Directory() makes; keep the two in step.
  WriteSeed("fuzz_dir_merge", "relisted", Concat({Bytes{0b01, 6}, directory, relisted}));
  // Names that climb out of a folder or hold a separator, then two stray bytes too short to be an
  // entry.
  WriteSeed("fuzz_dir_merge", "bad-names",
            Concat({Bytes{0, 1}, Entry("../etc/passwd", FF_AUTO, 9, 1, 0, 1), Entry("a/b", FF_AUTO, 10, 1, 0, 1),
                    Entry("..", FF_AUTO, 11, 1, 0, 1), Bytes{0xC0, 0x80}}));
}

// For ops 0 to 4, which the target reads with a length byte. A payload may hold at most 255 bytes:
// 256 would be written as length 0. Ops 5 to 7 carry no payload and are written as bare bytes.
Bytes Step(uint8_t op, std::span<const uint8_t> payload) {
  Bytes step{op, static_cast<uint8_t>(payload.size())};
  step.insert(step.end(), payload.begin(), payload.end());
  return step;
}

Bytes Request(uint16_t id, uint32_t offset) {
  return Payload(BuildFileRequestPacket(FileRequest{id, 0, "", offset}));
}

// Serves both the confirmation (op 2) and the stop (op 3).
Bytes Id(uint16_t id) { return Payload(BuildFileDonePacket(id)); }

// The name is padded with zeros to its fixed field, and the value follows with a closing NUL. The
// name must fit the field, as the copy does not check.
Bytes Limit(std::string_view name, std::string_view value) {
  Bytes payload(kUploadLimitNameField, 0);
  std::copy(name.begin(), name.end(), payload.begin());
  payload.insert(payload.end(), value.begin(), value.end());
  payload.push_back(0);
  return payload;
}

// Each seed is a script for the upload target's step loop. The ids refer to that target's own
// first directory: 1 report.txt, 2 data.dbf, 3 the log, 4 the configuration, 5 gone.txt, so a
// change to that list changes what these scripts do.
void UploadSeeds() {
  const Bytes pass{5};
  // report.txt has 1500 bytes, so packets held to 512 need at least three; four passes come before
  // the confirmation.
  WriteSeed("fuzz_upload_requests", "plain-upload",
            Concat({Step(4, Limit("MaxIPUpPktSize", "512")), Step(1, Request(1, 0)), pass, pass, pass, pass, Step(2, Id(1))}));
  // The gzip copy has 300 bytes, so offset 100 falls inside it.
  WriteSeed("fuzz_upload_requests", "gzip-resumed", Concat({Step(1, Request(2, 100)), pass, pass, Step(2, Id(2))}));
  WriteSeed("fuzz_upload_requests", "log-and-ini",
            Concat({Step(1, Request(3, 0)), pass, pass, Step(1, Request(4, 0)), pass, pass}));
  // Op 7 saves report.txt again with other bytes and a later date between two passes of its
  // upload. The stop is then followed by a skipped pass and a due one.
  WriteSeed("fuzz_upload_requests", "changed-then-stopped",
            Concat({Step(1, Request(1, 0)), pass, Bytes{7}, pass, Step(3, Id(1)), Bytes{6}, pass}));
  // Id 5 is listed but has no file in the send folder. The second limit is too large for 32 bits,
  // and the last request starts 10 bytes before the end of report.txt.
  WriteSeed("fuzz_upload_requests", "missing-and-limits",
            Concat({Step(1, Request(5, 0)), pass, Step(4, Limit("MaxIPUpSpeed", "1")),
                    Step(4, Limit("MaxIPUpPktSize", "99999999999")), Step(1, Request(1, 1490)), pass, pass}));
  // The further directory gives id 1 to new.txt, which is not in the folder, before id 1 is
  // requested.
  WriteSeed("fuzz_upload_requests", "relisted",
            Concat({Step(0, Entry("new.txt", FF_UPLOAD | FF_STATION, 1, 20, 0, 1699990000)), Step(1, Request(1, 0)),
                    pass, pass}));
}

void GzipSeeds() {
  const auto gzip = [](std::string_view text, int level) {
    // compressBound allows for a zlib wrapper; the extra 64 bytes leave room for the larger gzip
    // one, so a single deflate call can finish.
    Bytes out(compressBound(static_cast<uLong>(text.size())) + 64);
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper, as the master's gzip files have.
    if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::exit(1);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::exit(1);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  };
  std::string lines;
  // The counter keeps four digits from 1000 to 1199, so each line has 27 bytes and the whole text
  // 5400.
  for (int i = 0; i < 200; ++i) lines += "0001," + std::to_string(1000 + i) + ",1.0234,20231114\r\n";
  WriteSeed("fuzz_gunzip", "fund-file", gzip(lines, 9));
  // Level 0 stores the text without compressing it.
  WriteSeed("fuzz_gunzip", "stored", gzip("short text\n", 0));
  WriteSeed("fuzz_gunzip", "empty", gzip("", 6));
  // The target takes the listed size from the last trailer, which says 7, while both members
  // together unpack to 13 bytes.
  WriteSeed("fuzz_gunzip", "two-members", Concat({gzip("first\n", 6), gzip("second\n", 6)}));
  // With no trailer, the target reads the last four characters as the listed size: "all" and the
  // newline give 174877793.
  WriteSeed("fuzz_gunzip", "plain-text", std::string_view("not gzip at all\n"));
}

// ---- Readers of the station's own files ----

void IniSeeds() {
  const std::string novar = Gbk(
      "; 小站配置\r\n"
      "[CONFIG]\r\n"
      "IPNu=12345678\r\n"
      "IPaddr=127.0.0.1\r\n"
      "X25addr=127.0.0.2\r\n"
      "SendFilePath=../send/\r\n"
      "RecvFilePath=../recv/\r\n"
      "ClearFiles_Day=30\r\n"
      "SendType=1\r\n"
      "Protocol=2\r\n"
      "UsrType=0\r\n"
      "Compress=1\r\n"
      "DeleteOKFlag=1\r\n"
      "RefuseFileNum=2\r\n"
      "RefuseFileName=TEST, 拒收\r\n"
      "TlsMinVersion=1.2\r\n"
      "MasterCertCheck=1\r\n"
      "MasterCertName=master.example\r\n");
  // IPNu already holds the value the target sets, so here the set replaces it with the same text.
  WriteSeed("fuzz_ini_reader", "novar", novar);
  WriteSeed("fuzz_ini_reader", "quirks",
            std::string_view("[other]\nIPNu=9\n[config]\n  ipnu = \" 12 3 \" \nIPNu=second\nProtocol='3'\n"
                             "[CONFIG]\nRefuseFileName=,,a,,\nno equals sign\n=value\n[broken\nlast=1"));
  // The setting stands before any section header, so the target's own set finds no section in the
  // text to put IPNu in.
  WriteSeed("fuzz_ini_reader", "no-section", std::string_view("IPNu=1\r\n\r\n"));
}

void CipherTableSeeds() {
  std::string text = "# the packet cipher's table\n";
  for (const uint32_t word : DefaultCipherTable().S) {
    char line[16];
    // Two characters of prefix, eight digits, the newline and the NUL make 12, within the 16 of
    // the buffer.
    std::snprintf(line, sizeof line, "0x%08X\n", static_cast<unsigned>(word));
    text += line;
  }
  WriteSeed("fuzz_cipher_table", "default", text);
  std::string other = "\r\n  # another table, bare words, CRLF\r\n";
  // The decimal digits and the letters together read as hexadecimal: the first words are 1abc,
  // 11abc and 21abc.
  for (int i = 0; i < kCipherTableWords; ++i) other += "  " + std::to_string(10 * i + 1) + "abc\t\r\n";
  WriteSeed("fuzz_cipher_table", "other", other);
}

// ---- The certificate store ----

std::string Pem(int (*write)(BIO*, void*), void* object) {
  const BIO_Chain_Ptr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get(), object) != 1) std::exit(1);
  char* data = nullptr;
  // The bytes belong to the BIO and have no closing NUL, so they are copied by length before the
  // BIO is freed on return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string Der(X509* cert) {
  // With no buffer, i2d_X509 only reports the length it needs.
  const int length = i2d_X509(cert, nullptr);
  if (length <= 0) std::exit(1);
  std::string bytes(static_cast<size_t>(length), '\0');
  // A separate pointer, because i2d_X509 moves it past the bytes it writes.
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  i2d_X509(cert, &out);
  return bytes;
}

// The certificate's length comes first, low byte first, so a reader can tell where the key begins:
// 600 is written as 0x58, 0x02. The certificate must be shorter than 65536 bytes.
Bytes StoreSeed(std::string_view cert, std::string_view key) {
  Bytes seed{static_cast<uint8_t>(cert.size()), static_cast<uint8_t>(cert.size() >> 8)};
  seed.insert(seed.end(), cert.begin(), cert.end());
  seed.insert(seed.end(), key.begin(), key.end());
  return seed;
}

// Makes a new key and a self-signed certificate on each run, so the bytes of these seeds differ
// from run to run.
void CertStoreSeeds() {
  const EVP_PKEY_Ptr key_handle(EVP_EC_gen("P-256"));
  const X509_Ptr cert_handle(X509_new());
  if (!key_handle || !cert_handle) std::exit(1);
  EVP_PKEY* key = key_handle.get();
  X509* cert = cert_handle.get();
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3650L * 24 * 3600);
  // This points into the certificate, which keeps ownership: the entries added below change its
  // subject directly, and the name must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("小站 12345678"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Fund Agent"), -1, -1, 0);
  // Sets a copy of the name, so it has to follow the entries added above for issuer and subject to
  // match.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // Signing comes last because the signature covers the fields set above; a later change to one
  // would invalidate it.
  X509_sign(cert, key, EVP_sha256());

  const std::string cert_pem = Pem([](BIO* b, void* x) { return PEM_write_bio_X509(b, static_cast<X509*>(x)); }, cert);
  const std::string key_pem = Pem(
      [](BIO* b, void* k) {
        // No cipher or passphrase is given, so the key is written as unencrypted PEM.
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key);
  const std::string provider = std::string("Provider: ") + kTokenProviderName + "\n";
  WriteSeed("fuzz_cert_store", "pem-pair", StoreSeed(cert_pem, provider + key_pem));
  WriteSeed("fuzz_cert_store", "der-pair", StoreSeed(Der(cert), provider + key_pem));
  // Differs from the first pair only in the provider line before the key.
  WriteSeed("fuzz_cert_store", "other-provider", StoreSeed(cert_pem, "Provider: Someone Else\n" + key_pem));
  WriteSeed("fuzz_cert_store", "no-key", StoreSeed(cert_pem, ""));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  // Must come before the seed functions, which share nothing but this folder and can run in any
  // order.
  g_root = argv[1];
  PacketSeeds();
  DirectorySeeds();
  UploadSeeds();
  GzipSeeds();
  IniSeeds();
  CipherTableSeeds();
  CertStoreSeeds();
  return 0;
}
