// SPDX-License-Identifier: MIT
// One reader as the PC/SC handler sees it: its own transport, a contactless slot and the SAM slots
// named in its device string. Every call runs under the device's lock, with the device's
// transport set for the calling thread, so that readers on different links never meet in the
// process-wide link state.
//
// The class is written in several files: device.cpp (opening, the slot calls pcscd makes),
// polling.cpp (finding a card in the field and telling whether it is still there), one file per
// card technology with its power-up, its ATR and its commands (card_mifare.cpp, card_iso4.cpp,
// card_iso15693.cpp, card_felica.cpp),
// sam_slot.cpp (the SAM slots), pseudo_apdu.cpp (the class FF commands the handler answers) and
// control.cpp (the reader's own commands through SCardControl).
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "atr.h"
#include "device_name.h"
#include "link/thread_safety.h"

namespace kr {
class Transport;
class SerialLink;
struct IPDATA;
}  // namespace kr

namespace kr::pcsc {

// What a slot call comes to, in the handler's own terms; the C layer maps them. Removed: the
// powered card turned out to be gone during the call (the slot is empty from now on).
enum class Result { Ok, NotPresent, Removed, PowerFailed, CommFailed, NoBuffer, NotSupported };

class Device {
  public:
    static constexpr int kKeySlots = 32;

    // Opens the transport and checks that a reader answers on it. A USB HID reader is the first
    // of its product whose device is not among hidTaken (those the handler has open).
    static std::unique_ptr<Device> Open(const DeviceName& name, std::string* why,
                                        const std::vector<std::string>& hidTaken = {});
    // The device path of a USB HID reader, empty for the other links.
    const std::string& HidPath() const { return hidPath_; }
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The SAM slots are fixed at opening: counted without the lock.
    int Slots() const KR_NO_THREAD_SAFETY_ANALYSIS { return 1 + static_cast<int>(sams_.size()); }

    Result Presence(int slot);
    Result PowerUp(int slot, Bytes& atr);
    Result PowerDown(int slot);
    // One command APDU in, the response (with SW1 SW2) out.
    Result Transmit(int slot, const uint8_t* apdu, size_t length, Bytes& response);
    // The ATR of the slot's powered card, empty when none.
    Bytes Atr(int slot);
    // One request of the reader-control escape (control.h), answered by the reader.
    Result Escape(const uint8_t* in, size_t length, Bytes& response);
    bool Powered(int slot);
    // The longest command APDU the slot takes.
    size_t MaxInput(int slot) const;
    // The link as a PC/SC channel id, 0xDDDDCCCC: DDDD 0x0001 a serial port, 0x0020 USB, 0x0000
    // a TCP connection (a type PC/SC has no number for); CCCC the number that ends the device's
    // path (ttyUSB3: 3), or the TCP port.
    uint32_t ChannelId() const { return channelId_; }

  private:
    enum class Kind {
        None,
        Classic1K,
        Classic4K,
        ClassicMini,
        Ultralight,
        UltralightC,
        OtherA,
        Iso4A,
        Iso4B,
        Iso15693,
        Felica
    };

    struct Card {
        Kind kind = Kind::None;
        bool powered = false;
        Bytes uid;  // Type A UID, Type B PUPI, ISO 15693 UID (as the air sends it) or FeliCa IDm
        uint8_t sak = 0;
        Bytes historical;  // of the ATS or, for Type B, of the ATQB
        Bytes atr;
        int authSector = -1;  // MIFARE Classic sector the last authentication opened
        int authBlock = -1;
        int pages = 0;         // of an Ultralight or NTAG; 0 when not known
        int blocks = 0;        // of an ISO 15693 tag; 0 when not known
        int blockSize = 4;     // of an ISO 15693 tag
        uint16_t service = 0;  // the FeliCa service Select File chose; 0: the NFC Type 3 ones
    };
    struct Sam {
        int slot = 1;
        bool powered = false;
        Bytes atr;
    };

    Device(std::shared_ptr<Transport> t, int readerId, std::vector<int> sams);

    // The calls below run under the device's lock, which the public ones take.
    // A TCP reader whose connection is gone is connected again (a reader that restarted); a
    // serial reader whose device failed is opened again (a USB-serial reader plugged back in),
    // at most once per back-off interval.
    void Reconnect() KR_REQUIRES(mu_);
    // After a call that failed: a serial device that itself failed (not a reader that stayed
    // silent) is to be opened again.
    Result NoteLink(Result r) KR_REQUIRES(mu_);
    // What a reader that was connected or opened anew no longer holds.
    void Restarted() KR_REQUIRES(mu_);
    Result PowerUpContactless(Bytes& atr) KR_REQUIRES(mu_);
    void Forget() KR_REQUIRES(mu_) { card_ = Card{}; }
    bool IsClassic() const KR_REQUIRES(mu_);
    bool IsUltralight() const KR_REQUIRES(mu_);
    bool IsIso4() const KR_REQUIRES(mu_);
    bool IsIso15693() const KR_REQUIRES(mu_) { return card_.kind == Kind::Iso15693; }
    bool IsFelica() const KR_REQUIRES(mu_) { return card_.kind == Kind::Felica; }

    // polling.cpp
    // The reader's search mode (plain, or the extended form with its parameter), sent only when
    // it changes.
    bool SearchMode(int mode, int parameter = -1) KR_REQUIRES(mu_);
    // Activates a card of either type into card_; false when the field holds none. Sets comm_
    // when the link failed.
    bool Poll() KR_REQUIRES(mu_);
    bool ActivateA(Bytes& uid, uint8_t& sak) KR_REQUIRES(mu_);
    bool ReselectA() KR_REQUIRES(mu_);
    bool PollB() KR_REQUIRES(mu_);
    bool PollIso15693() KR_REQUIRES(mu_);
    bool PollFelica() KR_REQUIRES(mu_);
    bool StillThere() KR_REQUIRES(mu_);

    // card_mifare.cpp: MIFARE Classic and Ultralight.
    Kind ClassifyUltralight() KR_REQUIRES(mu_);
    // fresh: the card was activated by a poll just now.
    Result PowerUpMifare(bool fresh) KR_REQUIRES(mu_);
    Bytes Authenticate(const uint8_t* apdu, size_t length) KR_REQUIRES(mu_);
    Bytes MifareRead(uint8_t block, size_t le) KR_REQUIRES(mu_);
    Bytes MifareUpdate(uint8_t block, const uint8_t* data, size_t length) KR_REQUIRES(mu_);

    // card_iso4.cpp: ISO 14443-4 cards of Type A and B.
    Result PowerUpIso4() KR_REQUIRES(mu_);
    Result Iso4Apdu(const uint8_t* apdu, size_t length, Bytes& response) KR_REQUIRES(mu_);

    // card_iso15693.cpp: ISO 15693 tags, their blocks behind Read and Update Binary.
    Result PowerUpIso15693() KR_REQUIRES(mu_);
    bool Iso15693StillThere() KR_REQUIRES(mu_);
    Bytes Iso15693ReadBlocks(int block, size_t le) KR_REQUIRES(mu_);
    Bytes Iso15693UpdateBlocks(int block, const uint8_t* data, size_t length) KR_REQUIRES(mu_);

    // card_felica.cpp: FeliCa cards, the blocks of a service behind Read and Update Binary.
    Result PowerUpFelica(bool fresh) KR_REQUIRES(mu_);
    bool FelicaStillThere() KR_REQUIRES(mu_);
    Bytes FelicaSelect(const uint8_t* apdu, size_t length) KR_REQUIRES(mu_);
    Bytes FelicaFailure(int result) KR_REQUIRES(mu_);
    Bytes FelicaReadBlocks(int block, size_t le) KR_REQUIRES(mu_);
    Bytes FelicaUpdateBlocks(int block, const uint8_t* data, size_t length) KR_REQUIRES(mu_);

    // sam_slot.cpp
    Result SamPresence(Sam& s) KR_REQUIRES(mu_);
    Result SamPowerUp(Sam& s, Bytes& atr) KR_REQUIRES(mu_);
    Result SamApdu(Sam& s, const uint8_t* apdu, size_t length, Bytes& response) KR_REQUIRES(mu_);

    // pseudo_apdu.cpp
    Bytes Pseudo(const uint8_t* apdu, size_t length) KR_REQUIRES(mu_);
    Bytes GetData(uint8_t p1, uint8_t le) KR_REQUIRES(mu_);
    Bytes LoadKey(const uint8_t* apdu, size_t length) KR_REQUIRES(mu_);
    Bytes ReadBinary(const uint8_t* apdu, size_t length) KR_REQUIRES(mu_);
    Bytes UpdateBinary(const uint8_t* apdu, size_t length) KR_REQUIRES(mu_);
    // Whether a block read's or write's result leaves the APDU without a status word: the
    // exchange failed (the link is marked failed) or the card left the field (it is forgotten).
    bool Lost(int result) KR_REQUIRES(mu_);

    Mutex mu_;
    // Set at opening, before the device is shared.
    std::shared_ptr<Transport> transport_;
    std::shared_ptr<IPDATA> tcp_;         // the same transport, for a TCP reader
    std::shared_ptr<SerialLink> serial_;  // the same transport, for a serial reader
    int baud_ = 0;
    int readerId_;
    uint32_t channelId_ = 0;
    std::string hidPath_;
    std::vector<Sam> sams_ KR_GUARDED_BY(mu_);
    // The serial device failed: opened again by the next call from reopenAt_ on, each failure
    // doubling the wait up to kMaxReopenWait.
    bool serialLost_ KR_GUARDED_BY(mu_) = false;
    std::chrono::steady_clock::time_point reopenAt_ KR_GUARDED_BY(mu_);
    std::chrono::milliseconds reopenWait_ KR_GUARDED_BY(mu_){0};
    int searchMode_ KR_GUARDED_BY(mu_) = -1;  // -1: not known
    int searchParameter_ KR_GUARDED_BY(mu_) = -1;
    bool comm_ KR_GUARDED_BY(mu_) = false;  // the last reader command got no valid reply
    Card card_ KR_GUARDED_BY(mu_);
    std::array<std::array<uint8_t, 6>, kKeySlots> keys_ KR_GUARDED_BY(mu_){};
    std::array<bool, kKeySlots> keyLoaded_ KR_GUARDED_BY(mu_){};
};

}  // namespace kr::pcsc
