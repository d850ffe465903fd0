#pragma once
// Where the file work sends its packets: the link's one send path.

namespace veltra {

class PacketSender {
 public:
  virtual ~PacketSender() = default;
  // packet: a header with Type and Flags set, then the plain payload; length:
  // header plus payload. True when the packet was handed to the link. Safe to
  // call with the transfer lock held (the send path is taken after it).
  virtual bool SendPacket(const void* packet, int length, bool no_wait) = 0;
  // The link is up but its queue is full: a packet refused now may go later.
  virtual bool IsQueueFull() { return false; }
};

}  // namespace veltra
