/*
 * Takes the place of the real packet handlers in a test: each override passes its own name and the
 * packet to one private function, which appends a record to a public list. The list therefore
 * holds the calls in order of arrival. A test can compare whole records, or just the names when
 * only the routing matters.
 */
#pragma once
// Test support: packet handlers that keep every packet offered to them, with
// the name of the handler it reached.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/packet_dispatch.h"

namespace veltra::test {

class RecordingHandlers : public PacketHandlers {
 public:
  struct Call {
    std::string handler;
    std::vector<uint8_t> payload;
    PacketHeader header;
    // The header is left out, so an expected call can be written with name and payload alone;
    // calls that differ only in their header count as equal.
    friend bool operator==(const Call& a, const Call& b) {
      return a.handler == b.handler && a.payload == b.payload;
    }
  };

  void ShowNotice(const DecodedPacket& p) override { Note("ShowNotice", p); }
  void OnVersion(const DecodedPacket& p) override { Note("OnVersion", p); }
  void SetClock(const DecodedPacket& p) override { Note("SetClock", p); }
  void OnAckReady(const DecodedPacket& p) override { Note("OnAckReady", p); }
  void OnFileDir(const DecodedPacket& p) override { Note("OnFileDir", p); }
  void OnUploadRequest(const DecodedPacket& p) override { Note("OnUploadRequest", p); }
  void OnFileBegin(const DecodedPacket& p) override { Note("OnFileBegin", p); }
  void OnFileData(const DecodedPacket& p) override { Note("OnFileData", p); }
  void OnUploadDone(const DecodedPacket& p) override { Note("OnUploadDone", p); }
  void OnUploadStop(const DecodedPacket& p) override { Note("OnUploadStop", p); }
  void OnUploadWindow(const DecodedPacket& p) override { Note("OnUploadWindow", p); }
  void OnUploadLimit(const DecodedPacket& p) override { Note("OnUploadLimit", p); }

  std::vector<std::string> Handlers() const {
    std::vector<std::string> names;
    for (const Call& call : calls) names.push_back(call.handler);
    return names;
  }

  std::vector<Call> calls;

 private:
  void Note(const char* handler, const DecodedPacket& p) {
    // The bytes go into a vector of the record's own, so it stays valid after the packet is gone.
    calls.push_back({handler, std::vector<uint8_t>(p.payload.begin(), p.payload.end()), p.header});
  }
};

}  // namespace veltra::test
