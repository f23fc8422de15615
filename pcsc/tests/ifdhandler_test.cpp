// SPDX-License-Identifier: MIT
// The IFD handler's entry points, called as pcscd calls them, against simulated readers on TCP
// and on a pseudo-terminal.
extern "C" {
#include <debuglog.h>
#include <ifdhandler.h>
#include <reader.h>
}
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_iso15693.h"
#include "device.h"
#include "hid_fake.h"
#include "identity.h"
#include "kreader.h"
#include "pcscd_log.h"
#include "sim_fixture.h"
#include "transport.h"

namespace {

using kr::test::Bytes;
using kr::test::H;
using kr::test::operator+;
using namespace std::chrono_literals;

TEST(PcscDeviceName, ParsesEveryLinkAndRefusesTheRest) {
    using L = kr::pcsc::DeviceName::Link;
    struct Case {
        const char* text;
        bool ok;
        L link;
        std::string path;
        int number;  // baud, port or product
        std::vector<int> sams;
    };
    const Case cases[] = {
        {"serial:/dev/ttyUSB0", true, L::Serial, "/dev/ttyUSB0", 19200, {}},
        {"serial:/dev/ttyUSB0:115200;sam=1,3", true, L::Serial, "/dev/ttyUSB0", 115200, {1, 3}},
        {"tcp:127.0.0.1:4001", true, L::Tcp, "127.0.0.1", 4001, {}},
        {"tcp:[::1]:4001;sam=2", true, L::Tcp, "::1", 4001, {2}},
        // Quoted in reader.conf, the quotes come along.
        {"\"tcp:127.0.0.1:4001;sam=2\"", true, L::Tcp, "127.0.0.1", 4001, {2}},
        {"hid", true, L::Hid, "", 0x114A, {}},
        // The forms with a colon, which pcscd passes on (it takes "hid" for a file path).
        {"hid:", true, L::Hid, "", 0x114A, {}},
        {"\"hid:;sam=1,2\"", true, L::Hid, "", 0x114A, {1, 2}},
        {"hid:0x1234", true, L::Hid, "", 0x1234, {}},
        {"hid:usb", false, L::Hid, "", 0, {}},
        {"hid:0x10000", false, L::Hid, "", 0, {}},
        {"serial:", false, L::Serial, "", 0, {}},
        {"serial:/dev/ttyUSB0:fast", false, L::Serial, "", 0, {}},
        {"tcp:127.0.0.1", false, L::Tcp, "", 0, {}},
        {"tcp:127.0.0.1:70000", false, L::Tcp, "", 0, {}},
        {"tcp::4001", false, L::Tcp, "", 0, {}},
        // What pcscd's hotplug passes for a reader of the driver bundle.
        {"usb:0471/114a:libudev:0:/dev/bus/usb/001/004", true, L::Hid, "", 0x114A, {}},
        {"usb:0471/114b", true, L::Hid, "", 0x114B, {}},
        {"usb:1234/114a:libudev:0:/dev/bus/usb/001/004", false, L::Hid, "", 0, {}},
        {"usb:0471", false, L::Hid, "", 0, {}},
        {"usb:0471/zz", false, L::Hid, "", 0, {}},
        {"hid;sam=4", false, L::Hid, "", 0, {}},
        {"hid;sam=1,1", false, L::Hid, "", 0, {}},
        {"hid;sam=", false, L::Hid, "", 0, {}},
        {"hid;slots=2", false, L::Hid, "", 0, {}},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto d = kr::pcsc::ParseDeviceName(c.text, &why);
        ASSERT_EQ(d.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(d->link, c.link) << c.text;
        EXPECT_EQ(d->path, c.path) << c.text;
        const int number = c.link == L::Serial ? d->baud : c.link == L::Tcp ? d->port : d->product;
        EXPECT_EQ(number, c.number) << c.text;
        EXPECT_EQ(d->sams, c.sams) << c.text;
    }
}

TEST(PcscAtr, ContactlessConventionBytes) {
    // The well-known ATR of a MIFARE Classic 1K under this convention.
    EXPECT_EQ(kr::pcsc::StorageAtr(0x0001), H("3B8F8001804F0CA000000306030001000000006A"));
    EXPECT_EQ(kr::pcsc::StorageAtr(0x003A).back(), static_cast<uint8_t>(0x6A ^ 0x01 ^ 0x3A));
    // ATS 06 75 77 81 02 80: TA, TB and TC present, one historical byte.
    const Bytes hist = kr::pcsc::AtsHistoricalBytes(H("067577810280"));
    EXPECT_EQ(hist, H("80"));
    EXPECT_EQ(kr::pcsc::Iso4Atr(hist), H("3B8180018080"));
    EXPECT_EQ(kr::pcsc::Iso4Atr({}), H("3B80800101"));
    // A TL that does not match the ATS, or interface bytes beyond it: no historical bytes.
    EXPECT_TRUE(kr::pcsc::AtsHistoricalBytes(H("0775")).empty());
    EXPECT_TRUE(kr::pcsc::AtsHistoricalBytes(H("0275")).empty());
}

// One simulated reader served on TCP (and, for some tests, a second one on a pty), opened
// through the handler's entry points as reader 1.
class IfdHandler : public ::testing::Test {
  protected:
    static constexpr DWORD kLun = 0x00010000;
    void SetUp() override {
        // A TCP reader is reached by its socket, whatever address the frame names.
        reader.AnswerAnyAddress(true);
        ASSERT_TRUE(tcp.Start());
    }
    void TearDown() override {
        IFDHCloseChannel(kLun);
        tcp.Stop();
    }
    void Open(const std::string& options = "") {
        std::string name = "tcp:127.0.0.1:" + std::to_string(tcp.Port()) + options;
        ASSERT_EQ(IFDHCreateChannelByName(kLun, name.data()), IFD_SUCCESS);
    }
    void Insert(const std::string& kind, const std::string& options = "") {
        auto card = kr::sim::MakeCard(kind, options);
        ASSERT_TRUE(card) << kr::sim::CardError();
        reader.AddCard(std::move(card));
    }
    Bytes PowerUp(DWORD lun = kLun) {
        UCHAR atr[MAX_ATR_SIZE];
        DWORD n = sizeof atr;
        if (IFDHPowerICC(lun, IFD_POWER_UP, atr, &n) != IFD_SUCCESS) return {};
        return Bytes(atr, atr + n);
    }
    // The response APDU, or "RC nnn" as bytes 0xEE... when the call itself failed.
    Bytes Send(const Bytes& apdu, DWORD lun = kLun) {
        UCHAR rx[1100];
        DWORD n = sizeof rx;
        SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 8}, back{};
        Bytes tx = apdu;
        last = IFDHTransmitToICC(lun, pci, tx.data(), static_cast<DWORD>(tx.size()), rx, &n, &back);
        if (last != IFD_SUCCESS) return {};
        return Bytes(rx, rx + n);
    }
    int Capability(DWORD tag, DWORD lun = kLun) {
        UCHAR v[64];
        DWORD n = sizeof v;
        if (IFDHGetCapabilities(lun, tag, &n, v) != IFD_SUCCESS) return -1;
        return n == 1 ? v[0] : -2;
    }

    kr::sim::Reader reader;
    kr::sim::TcpTransport tcp{reader};
    RESPONSECODE last = IFD_SUCCESS;
};

// Each refusal says why in one error line of pcscd's log; an opening that works logs nothing.
TEST_F(IfdHandler, OpeningRefusesBadNamesAndLinksWithoutReader) {
    using kr::pcsc::test::TakeLogLines;
    auto logged = [] {
        std::vector<std::pair<int, std::string>> lines;
        for (const auto& l : TakeLogLines()) lines.emplace_back(l.priority, l.text);
        return lines;
    };
    using Lines = std::vector<std::pair<int, std::string>>;
    TakeLogLines();
    std::string bad = "tcp:127.0.0.1";
    EXPECT_EQ(IFDHCreateChannelByName(kLun, bad.data()), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(logged(), (Lines{{PCSC_LOG_ERROR,
                                "libifdkreader: tcp:127.0.0.1: tcp:HOST:PORT "
                                "needs a port from 1 to 65535"}}));
    // A reader number taken twice.
    Open();
    EXPECT_EQ(logged(), Lines{});
    std::string again = "tcp:127.0.0.1:" + std::to_string(tcp.Port());
    EXPECT_EQ(IFDHCreateChannelByName(kLun, again.data()), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(
        logged(),
        (Lines{{PCSC_LOG_ERROR, "libifdkreader: " + again + ": the reader is open already"}}));
    EXPECT_EQ(IFDHCloseChannel(kLun), IFD_SUCCESS);
    const int port = tcp.Port();
    tcp.Stop();
    std::string name = "tcp:127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(IFDHCreateChannelByName(kLun, name.data()), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(logged(), (Lines{{PCSC_LOG_ERROR, "libifdkreader: " + name + ": cannot connect to " +
                                                    name.substr(4) + ": Connection refused"}}));
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_NO_SUCH_DEVICE);
}

TEST_F(IfdHandler, ATcpReaderThatHungUpIsConnectedAgain) {
    Open();
    Insert("mfc1k", "uid=0A0B0C0D");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    ASSERT_FALSE(PowerUp().empty());
    reader.InjectFault({kr::sim::Fault::Kind::HangUp});
    EXPECT_EQ(Send(H("FF820000 06 FFFFFFFFFFFF")), H("9000"));  // the handler's own
    EXPECT_EQ(Send(H("FF86000005 01 00 04 60 00")), Bytes{});
    EXPECT_EQ(last, IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);  // on a new connection
    EXPECT_EQ(tcp.Connections(), 2);
    EXPECT_EQ(Send(H("FFCA000000")), Bytes{});  // the card needs powering up again
    EXPECT_EQ(last, IFD_ICC_NOT_PRESENT);
    ASSERT_FALSE(PowerUp().empty());
    EXPECT_EQ(Send(H("FF86000005 01 00 04 60 00")), H("9000"));
}

TEST_F(IfdHandler, CapabilitiesCountTheSamSlots) {
    Open(";sam=1,2");
    EXPECT_EQ(Capability(TAG_IFD_SLOTS_NUMBER), 3);
    EXPECT_EQ(Capability(TAG_IFD_THREAD_SAFE), 1);
    EXPECT_EQ(Capability(TAG_IFD_SLOT_THREAD_SAFE), 0);
    EXPECT_GT(Capability(TAG_IFD_SIMULTANEOUS_ACCESS), 1);
    UCHAR v[4];
    DWORD n = sizeof v;
    EXPECT_EQ(IFDHGetCapabilities(kLun, 0x7777, &n, v), IFD_ERROR_TAG);
    // Slot 3 does not exist; nor does reader 2.
    EXPECT_EQ(IFDHICCPresence(kLun | 3), IFD_NO_SUCH_DEVICE);
    EXPECT_EQ(IFDHICCPresence(0x00020000), IFD_NO_SUCH_DEVICE);
    // pcscd opens and closes every slot by name; the reader goes with the last slot closed.
    std::string name = "tcp:127.0.0.1:" + std::to_string(tcp.Port()) + ";sam=1,2";
    EXPECT_EQ(IFDHCreateChannelByName(kLun | 1, name.data()), IFD_SUCCESS);
    EXPECT_EQ(IFDHCreateChannelByName(kLun | 3, name.data()), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHCreateChannelByName(0x00050001, name.data()), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHCloseChannel(kLun), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(kLun | 1), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHCloseChannel(kLun | 1), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(kLun | 1), IFD_NO_SUCH_DEVICE);
}

// The attributes clients read with SCardGetAttrib, as pcscd asks them of the handler.
TEST_F(IfdHandler, AttributesOfTheReaderAndItsSlots) {
    auto attribute = [](DWORD lun, DWORD tag) {
        UCHAR v[64];
        DWORD n = sizeof v;
        if (IFDHGetCapabilities(lun, tag, &n, v) != IFD_SUCCESS) return Bytes{};
        return Bytes(v, v + n);
    };
    auto dword = [](uint32_t v) {
        return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    Open(";sam=1");
    const DWORD sam = kLun | 1;
    EXPECT_EQ(attribute(kLun, SCARD_ATTR_VENDOR_NAME),
              (Bytes{'k', 'r', 'e', 'a', 'd', 'e', 'r', 0}));
    EXPECT_EQ(
        attribute(kLun, SCARD_ATTR_VENDOR_IFD_VERSION),
        dword(KREADER_VERSION_MAJOR << 24 | KREADER_VERSION_MINOR << 16 | KREADER_VERSION_PATCH));
    EXPECT_EQ(attribute(kLun, SCARD_ATTR_CHANNEL_ID), dword(static_cast<uint32_t>(tcp.Port())));
    EXPECT_EQ(attribute(kLun, SCARD_ATTR_MAXINPUT), dword(1024));
    EXPECT_EQ(attribute(sam, SCARD_ATTR_MAXINPUT), dword(100));
    EXPECT_EQ(attribute(kLun, SCARD_ATTR_ICC_PRESENCE), H("00"));
    Insert("mfc1k");
    EXPECT_EQ(attribute(kLun, SCARD_ATTR_ICC_PRESENCE), H("02"));
    EXPECT_EQ(attribute(kLun, SCARD_ATTR_ICC_INTERFACE_STATUS), H("00"));
    // An ATR buffer too small for the ATR: the error, and the card left unpowered.
    UCHAR small[4];
    DWORD smallLength = sizeof small;
    EXPECT_EQ(IFDHPowerICC(kLun, IFD_POWER_UP, small, &smallLength), IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(smallLength, 0u);
    EXPECT_EQ(attribute(kLun, SCARD_ATTR_ICC_INTERFACE_STATUS), H("00"));
    ASSERT_FALSE(PowerUp().empty());
    EXPECT_EQ(attribute(kLun, SCARD_ATTR_ICC_INTERFACE_STATUS), H("01"));
    EXPECT_EQ(attribute(kLun, SCARD_ATTR_ATR_STRING), kr::pcsc::StorageAtr(0x0001));
    EXPECT_EQ(attribute(sam, SCARD_ATTR_ICC_PRESENCE), H("00"));
    Insert("sam", "slot=1");
    EXPECT_EQ(attribute(sam, SCARD_ATTR_ICC_PRESENCE), H("02"));
    // Too small a buffer is said so, and the length is left alone.
    UCHAR v[3];
    DWORD n = sizeof v;
    EXPECT_EQ(IFDHGetCapabilities(kLun, SCARD_ATTR_CHANNEL_ID, &n, v),
              IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(n, 3u);

    // A serial reader's channel: type 0x0001, the number its device path ends in.
    kr::sim::Reader second;
    kr::sim::PtyTransport pty{second};
    ASSERT_TRUE(pty.Start());
    std::string name = "serial:" + pty.SlavePath();
    const DWORD serial = 0x00020000;
    ASSERT_EQ(IFDHCreateChannelByName(serial, name.data()), IFD_SUCCESS);
    const std::string path = pty.SlavePath();
    const uint32_t number = static_cast<uint32_t>(std::stoul(path.substr(path.rfind('/') + 1)));
    EXPECT_EQ(attribute(serial, SCARD_ATTR_CHANNEL_ID), dword(0x00010000 | number));
    EXPECT_EQ(IFDHCloseChannel(serial), IFD_SUCCESS);
    pty.Stop();
}

// SCardControl: the feature list names the escape, which carries the reader's own commands.
TEST_F(IfdHandler, TheEscapeCarriesTheReadersCommands) {
    Open();
    UCHAR out[64];
    DWORD returned = 99;
    auto control = [&](DWORD code, const Bytes& in) {
        Bytes tx = in;
        returned = 99;
        const RESPONSECODE rc =
            IFDHControl(kLun, code, tx.empty() ? nullptr : tx.data(), static_cast<DWORD>(tx.size()),
                        out, sizeof out, &returned);
        if (rc != IFD_SUCCESS) return Bytes{static_cast<uint8_t>(0xEE), static_cast<uint8_t>(rc)};
        return Bytes(out, out + returned);
    };
    EXPECT_EQ(control(CM_IOCTL_GET_FEATURE_REQUEST, {}), H("13 04 42000DAC"));
    const DWORD escape = SCARD_CTL_CODE(3500);
    struct Row {
        const char* request;
        const char* response;
        uint8_t command;  // the reader command it comes to; 0: none
        const char* payload;
    };
    const Row rows[] = {
        {"01 0A 02 03", "00", 0x06, "0A0203"},
        {"02 01 00 01 00 05", "00", 0x07, "0100010005"},
        {"03 03 31322E3334", "00", 0x09, "09 00000000 31322E3334"},
        {"04 AB 05 0102", "00 AB0102", 0xFB, "AB05 0102"},
        {"03 01 "
         "3132333435363738393031323334353637",
         "EE", 0, ""},  // 17 characters
        {"01 0A 02", "EE", 0, ""},
        {"09", "EE", 0, ""},
    };
    for (const Row& r : rows) {
        reader.ClearRequests();
        const Bytes got = control(escape, H(r.request));
        if (std::string(r.response) == "EE") {
            EXPECT_EQ(got, (Bytes{0xEE, static_cast<uint8_t>(IFD_ERROR_NOT_SUPPORTED & 0xFF)}))
                << r.request;
            EXPECT_TRUE(reader.Requests().empty()) << r.request;
            continue;
        }
        EXPECT_EQ(got, H(r.response)) << r.request;
        ASSERT_EQ(reader.Requests().size(), 1u) << r.request;
        EXPECT_EQ(reader.LastRequest().command, r.command) << r.request;
        EXPECT_EQ(reader.LastRequest().payload, H(r.payload)) << r.request;
    }
    EXPECT_EQ(reader.State<kr::sim::Indicators>().buzzer, H("0A0203"));
    // A refusal comes back as the reader's status; a reply too long for the buffer is said so.
    reader.InjectFault({kr::sim::Fault::Kind::Status, 0x05});
    EXPECT_EQ(control(escape, H("01 0A 02 03")), H("05"));
    Bytes tx = H("04 AB 05") + Bytes(40, 0x11);
    EXPECT_EQ(
        IFDHControl(kLun, escape, tx.data(), static_cast<DWORD>(tx.size()), out, 8, &returned),
        IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(control(SCARD_CTL_CODE(1), {}), (Bytes{0xEE, IFD_ERROR_NOT_SUPPORTED & 0xFF}));
    // The connection dropped: the link failed.
    reader.InjectFault({kr::sim::Fault::Kind::HangUp});
    EXPECT_EQ(control(escape, H("01 0A 02 03")),
              (Bytes{0xEE, static_cast<uint8_t>(IFD_COMMUNICATION_ERROR & 0xFF)}));
}

TEST_F(IfdHandler, MifareClassicThroughPseudoApdus) {
    Open();
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);
    Insert("mfc1k", "uid=A1B2C3D4");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    const Bytes atr = PowerUp();
    EXPECT_EQ(atr, H("3B8F8001804F0CA000000306030001000000006A"));
    UCHAR v[MAX_ATR_SIZE];
    DWORD n = sizeof v;
    ASSERT_EQ(IFDHGetCapabilities(kLun, TAG_IFD_ATR, &n, v), IFD_SUCCESS);
    EXPECT_EQ(Bytes(v, v + n), atr);

    EXPECT_EQ(Send(H("FFCA000000")), H("A1B2C3D49000"));
    // Reads and writes need an authentication of the block's sector first.
    EXPECT_EQ(Send(H("FFB0000410")), H("6982"));
    EXPECT_EQ(Send(H("FF86000005010004600")), H("6700"));
    EXPECT_EQ(Send(H("FF820000 06 A0A1A2A3A4A5")), H("9000"));
    EXPECT_EQ(Send(H("FF86000005 01 00 04 60 00")), H("6300"));  // wrong key
    // The card dropped out after the failure; the handler selected it again.
    EXPECT_EQ(Send(H("FF820001 06 FFFFFFFFFFFF")), H("9000"));
    EXPECT_EQ(Send(H("FF86000005 01 00 04 60 01")), H("9000"));
    // The handler's key goes with the authentication itself; the reader's key store (0x37) is
    // never written.
    EXPECT_EQ(reader.LastRequest().command, 0x28);
    EXPECT_EQ(reader.LastRequest().payload, H("6004FFFFFFFFFFFF"));
    for (const auto& q : reader.Requests()) EXPECT_NE(q.command, 0x37);
    EXPECT_EQ(Send(H("FFB0000410")), Bytes(16, 0x00) + H("9000"));
    const Bytes data = H("00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(Send(H("FFD6000410") + data), H("9000"));
    EXPECT_EQ(Send(H("FFD600040F") + Bytes(data.begin(), data.end() - 1)), H("6700"));
    EXPECT_EQ(Send(H("FFD6000411") + data), H("6700"));  // Lc does not match the data
    EXPECT_EQ(Send(H("FFB0000410")), data + H("9000"));
    EXPECT_EQ(Send(H("FFB0000404")), H("00112233") + H("9000"));
    EXPECT_EQ(Send(H("FFB0000810")), H("6982"));  // sector 2 is not open
    EXPECT_EQ(Send(H("FF00000000")), H("6A81"));
    EXPECT_EQ(Send(H("00A4040000")), H("6A81"));  // no APDUs for a storage card

    // Presence checks while powered keep the authentication.
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(Send(H("FFB0000510")), Bytes(16, 0x00) + H("9000"));

    reader.RemoveCards();
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(Send(H("FFCA000000")), Bytes{});
    EXPECT_EQ(last, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(PowerUp(), Bytes{});
}

// The status words of the pseudo-APDUs, card by card; each card's rows run in order on one
// powered card.
TEST_F(IfdHandler, StatusWordsOfThePseudoApdus) {
    struct Row {
        const char* apdu;
        const char* response;
        const char* what;
    };
    struct Case {
        const char* kind;
        const char* options;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"mfc1k",
         "uid=A1B2C3D4",
         {
             {"FFCA000000", "A1B2C3D49000", "the UID"},
             {"FFCA000002", "6C04", "Le shorter than the UID: the right Le"},
             {"FFCA00000A", "A1B2C3D46282", "Le longer: the UID, ended before Le"},
             {"FFCA010000", "6A81", "no ATS on a storage card"},
             {"FFCA00", "6700", "three bytes are no command APDU"},
             {"FF820000 06 A0A1A2A3A4A5", "9000", "volatile slot 0"},
             {"FF82001F 06 FFFFFFFFFFFF", "9000", "slot 0x1F, the last"},
             {"FF820020 06 FFFFFFFFFFFF", "6988", "a slot beyond the handler's"},
             {"FF822000 06 FFFFFFFFFFFF", "6987", "non-volatile memory"},
             {"FF828000 06 FFFFFFFFFFFF", "6983", "a reader key"},
             {"FF824000 06 FFFFFFFFFFFF", "6985", "secured transmission"},
             {"FF820000 05 FFFFFFFFFF", "6989", "a key of five bytes"},
             {"FF820000 06 FFFFFFFFFF", "6700", "Lc beyond the APDU"},
             {"FF86000005 01 00 04 60 05", "6984", "an empty slot"},
             {"FF86000005 01 00 04 60 20", "6988", "a slot beyond the handler's"},
             {"FF86000005 01 00 04 70 1F", "6986", "key type neither A nor B"},
             {"FF86000005 01 00 04 60 00", "6300", "the wrong key"},
             {"FF86000005 01 00 04 60 1F", "9000", "the right key, after a failure"},
             {"FF88000460 1F", "9000", "the older form of the authentication"},
             {"FF88000460 05", "6984", "the older form, an empty slot"},
             {"FF880004600000", "6700", "the older form with a byte too many"},
             {"FFB0000810", "6982", "a sector not authenticated"},
             {"FFD6000411 00112233445566778899AABBCCDDEEFF", "6700", "Lc beyond the data"},
             {"FF00000000", "6A81", "an instruction not offered"},
             {"00A4040000", "6A81", "no APDUs for a storage card"},
         }},
        {"ul",
         "",
         {
             {"FFB0000F10", "", "page 15, the last of 16"},
             {"FFB0001010", "6A82", "page 16 is beyond the tag"},
             {"FFD6001004 01020304", "6A82", "nor written"},
             {"FFD6000404 01020304", "9000", "a page inside"},
         }},
        {"ntag213",
         "",
         {
             {"FFB0002D10", "6A82", "page 45 is beyond an NTAG213"},
             {"FFB0002C04", "", "page 44, the last"},
         }},
        {"iso14443-4",
         "",
         {
             {"FFCA00000A", "045A3C129E61806282", "Le longer than the UID"},
             {"00", "6700", "one byte is no command APDU"},
         }},
    };
    Open();
    for (const Case& c : cases) {
        reader.RemoveCards();
        EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT) << c.kind;
        Insert(c.kind, c.options);
        ASSERT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT) << c.kind;
        ASSERT_FALSE(PowerUp().empty()) << c.kind;
        for (const Row& r : c.rows) {
            const Bytes got = Send(H(r.apdu));
            ASSERT_EQ(last, IFD_SUCCESS) << c.kind << ": " << r.what;
            if (*r.response) {
                EXPECT_EQ(got, H(r.response)) << c.kind << ": " << r.what;
            } else {  // data, then 90 00
                ASSERT_GE(got.size(), 2u) << c.kind << ": " << r.what;
                EXPECT_EQ(Bytes(got.end() - 2, got.end()), H("9000")) << c.kind << ": " << r.what;
            }
        }
    }
}

TEST_F(IfdHandler, UltralightPagesAndNames) {
    Open();
    Insert("ul");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(), kr::pcsc::StorageAtr(0x0003));
    EXPECT_EQ(Send(H("FFD6000404 DEADBEEF")), H("9000"));
    EXPECT_EQ(Send(H("FFD6000410") + Bytes(16, 1)), H("6700"));
    const Bytes r = Send(H("FFB0000410"));
    ASSERT_EQ(r.size(), 18u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), H("DEADBEEF"));
    EXPECT_EQ(Send(H("FF86000005 01 00 04 60 00")), H("6A81"));  // no MIFARE authentication
    DWORD zero = 0;
    EXPECT_EQ(IFDHPowerICC(kLun, IFD_POWER_DOWN, nullptr, &zero), IFD_SUCCESS);

    reader.RemoveCards();
    Insert("ulc");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(), kr::pcsc::StorageAtr(0x003A));
    reader.RemoveCards();
    Insert("ntag213");
    // A card swapped while the first was powered: the removal is seen first.
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(), kr::pcsc::StorageAtr(0x0003));
}

TEST_F(IfdHandler, Iso14443_4CardsOfBothTypes) {
    Open();
    Insert("iso14443-4");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(), H("3B8180018080"));
    EXPECT_EQ(Send(H("0084000008")), H("3C9107E25B40A8169000"));
    EXPECT_EQ(Send(H("FFCA010000")), H("809000"));
    EXPECT_EQ(Send(H("FFCA000000")), H("045A3C129E61809000"));
    EXPECT_EQ(Send(H("FFB0000010")), H("6A81"));
    // A presence check while powered leaves the card's session alone: it cannot tell a card
    // taken out, which the next APDU finds. That one fails (not "no card": pcscd would take the
    // slot for empty without telling the handles held on the card); the next presence check
    // reports the slot empty, which pcscd turns into SCARD_W_REMOVED_CARD for those handles.
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(Send(H("0084000008")), H("3C9107E25B40A8169000"));
    reader.RemoveCards();
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(Send(H("0084000008")), Bytes{});
    EXPECT_EQ(last, IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(Send(H("0084000008")), Bytes{});
    EXPECT_EQ(last, IFD_ICC_NOT_PRESENT);

    Insert("typeb", "pupi=11223344");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    const Bytes atr = PowerUp();
    ASSERT_EQ(atr.size(), 13u);
    EXPECT_EQ(Bytes(atr.begin(), atr.begin() + 4), H("3B888001"));
    EXPECT_EQ(Send(H("FFCA000000")), H("112233449000"));
    EXPECT_EQ(Send(H("0084000008")), H("6E21B40893C57A1F9000"));
}

// ISO 15693 tags: the part-3 storage-card ATR, the UID as the air sends it, and blocks of the size
// the system information gives behind Read and Update Binary.
TEST_F(IfdHandler, Iso15693TagsThroughTheirBlocks) {
    Open();
    Insert("iso15693", "blocks=8");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(), H("3B8F8001804F0CA0000003060B00140000000077"));  // ICODE SLI
    EXPECT_EQ(Send(H("FFCA000000")), H("5A4B3C2D1E0104E0 9000"));
    const Bytes data = H("0102030405060708");
    EXPECT_EQ(Send(H("FFD6000208") + data), H("9000"));
    // One addressed single-block write per block.
    EXPECT_EQ(reader.LastRequest().command, 0x75);
    EXPECT_EQ(reader.LastRequest().payload, H("22 5A4B3C2D1E0104E0 03 05060708"));
    auto* tag = reader.FindCard<kr::sim::VicinityTag>();
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->Block(2), H("01020304"));
    EXPECT_EQ(Send(H("FFB0000208")), data + H("9000"));
    EXPECT_EQ(reader.LastRequest().payload, H("22 5A4B3C2D1E0104E0 02 02"));
    EXPECT_EQ(Send(H("FFB0000200")), H("01020304 9000"));  // Le 00: one block
    EXPECT_EQ(Send(H("FFB0000206")), H("010203040506 9000"));
    EXPECT_EQ(Send(H("FFB0000704")), H("00000000 9000"));
    EXPECT_EQ(Send(H("FFB0000706")), H("6A82"));  // blocks 7 and 8 of 8
    EXPECT_EQ(Send(H("FFB0010004")), H("6A82"));
    EXPECT_EQ(Send(H("FFD6000804 01020304")), H("6A82"));
    EXPECT_EQ(Send(H("FFD6000003 010203")), H("6700"));  // not whole blocks
    tag->LockBlock(5);
    EXPECT_EQ(Send(H("FFD6000504 01020304")), H("6300"));
    EXPECT_EQ(Send(H("00A4040000")), H("6A81"));
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    reader.RemoveCards();
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);

    // An ST25DV: no card name of its own, 128 blocks.
    Insert("st25dv");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(), kr::pcsc::StorageAtr(0x0000, 0x0B));
    EXPECT_EQ(Send(H("FFCA000000")), H("1A2B3C4D5E2402E0 9000"));
    EXPECT_EQ(Send(H("FFD6007F04 CAFEF00D")), H("9000"));
    EXPECT_EQ(Send(H("FFB0007F04")), H("CAFEF00D 9000"));
    EXPECT_EQ(Send(H("FFB0008004")), H("6A82"));
}

// A reader that stays silent on a block read fails the Read Binary within its second, not the 20 s
// per block the library's own read waits.
TEST(IfdHandlerSerial, ASilentReaderFailsAnIso15693ReadSoon) {
    kr::sim::Reader silent;
    silent.AddCard(kr::sim::MakeCard("iso15693", ""));
    kr::sim::PtyTransport pty{silent};
    ASSERT_TRUE(pty.Start());
    const DWORD lun = 0x00090000;
    std::string name = "serial:" + pty.SlavePath();
    ASSERT_EQ(IFDHCreateChannelByName(lun, name.data()), IFD_SUCCESS);
    ASSERT_EQ(IFDHICCPresence(lun), IFD_ICC_PRESENT);
    UCHAR atr[MAX_ATR_SIZE];
    DWORD n = sizeof atr;
    ASSERT_EQ(IFDHPowerICC(lun, IFD_POWER_UP, atr, &n), IFD_SUCCESS);
    silent.InjectFault(kr::sim::Fault(kr::sim::Fault::Kind::Silence).OnlyFor(0x74));
    UCHAR tx[] = {0xFF, 0xB0, 0x00, 0x00, 0x10}, rx[32];
    DWORD rn = sizeof rx;
    SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 8};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IFDHTransmitToICC(lun, pci, tx, sizeof tx, rx, &rn, nullptr),
              IFD_COMMUNICATION_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(silent.LastRequest().command, 0x74);
    EXPECT_EQ(IFDHCloseChannel(lun), IFD_SUCCESS);
    pty.Stop();
}

// FeliCa cards: the storage-card ATR for FeliCa, the IDm, and the blocks of the NFC Type 3 Tag's
// services (reads through 000B, writes through 0009) unless Select File chose another.
TEST_F(IfdHandler, FelicaCardsThroughTheirServices) {
    Open();
    Insert("felica");
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(), H("3B8F8001804F0CA0000003061100 3B 00000000 42"));
    const Bytes idm = H("012E4C7A9B3C5D6E");
    EXPECT_EQ(Send(H("FFCA000000")), idm + H("9000"));
    Bytes data;
    for (int i = 0; i < 32; ++i) data.push_back(static_cast<uint8_t>(0xA0 + i));
    EXPECT_EQ(Send(H("FFD6000120") + data), H("9000"));
    // Write Without Encryption: one service (0009), two two-byte block list elements.
    EXPECT_EQ(reader.LastRequest().command, 0xC1);
    const Bytes write = reader.LastRequest().payload;
    EXPECT_EQ(Bytes(write.begin() + 3, write.end()),
              H("08") + idm + H("01 0900 02 8001 8002") + data);
    EXPECT_EQ(Send(H("FFB0000120")), data + H("9000"));
    const Bytes read = reader.LastRequest().payload;
    EXPECT_EQ(Bytes(read.begin() + 3, read.end()), H("06") + idm + H("01 0B00 02 8001 8002"));
    EXPECT_EQ(Send(H("FFB0000104")), Bytes(data.begin(), data.begin() + 4) + H("9000"));
    EXPECT_EQ(Send(H("FFB0001010")), H("6A82"));  // block 16 of 16
    EXPECT_EQ(Send(H("FFB0000060")), H("6700"));  // six blocks in one read
    EXPECT_EQ(Send(H("FFD600010F") + Bytes(15, 0)), H("6700"));
    // A service of the card that takes no reads without a key; a service it lacks.
    EXPECT_EQ(Send(H("FFA4000102 0810")), H("9000"));
    EXPECT_EQ(Send(H("FFB0000010")), H("6300"));
    EXPECT_EQ(Send(H("FFA4000102 3412")), H("6A82"));
    EXPECT_EQ(Send(H("FFA4000102 0900")), H("9000"));
    EXPECT_EQ(Send(H("FFB0000110")), Bytes(data.begin(), data.begin() + 16) + H("9000"));
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    reader.RemoveCards();
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(Send(H("FFCA000000")), Bytes{});
    EXPECT_EQ(last, IFD_ICC_NOT_PRESENT);
}

// An answer longer than the driver's buffer for it is a malformed reply: the call fails and the
// reader goes on. A 600-byte ATS at power-up.
TEST_F(IfdHandler, AnAtsLongerThanItsBufferIsMalformed) {
    Open();
    std::string ats = "ats=";
    for (int i = 0; i < 600; ++i) ats += "77";
    Insert("iso14443-4", ats);
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(PowerUp(), Bytes{});
    reader.RemoveCards();
    Insert("iso14443-4");
    EXPECT_EQ(PowerUp(), H("3B8180018080"));
    UCHAR atr[MAX_ATR_SIZE];
    DWORD n = sizeof atr;
    EXPECT_EQ(IFDHPowerICC(kLun, IFD_POWER_DOWN, atr, &n), IFD_SUCCESS);
}

// A 200-byte Type B answer at polling and at power-up.
TEST_F(IfdHandler, ATypeBAnswerLongerThanItsBufferIsMalformed) {
    Open();
    Insert("typeb", "pupi=11223344");
    using Fault = kr::sim::Fault;
    reader.InjectFault(Fault(Fault::Kind::Oversize, 200).OnlyFor(0x40));
    EXPECT_NE(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    reader.InjectFault(Fault(Fault::Kind::Oversize, 200).OnlyFor(0x40));
    EXPECT_EQ(PowerUp(), Bytes{});
    EXPECT_EQ(PowerUp().size(), 13u);
    EXPECT_EQ(Send(H("FFCA000000")), H("112233449000"));
}

TEST_F(IfdHandler, SamSlotsResetAndTakeApdus) {
    Open(";sam=2");
    Insert("sam", "slot=2");
    const DWORD samLun = kLun | 1;
    EXPECT_EQ(IFDHICCPresence(samLun), IFD_ICC_PRESENT);
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_NOT_PRESENT);  // the contactless slot is empty
    const Bytes name{'S', 'A', 'M', '0', '2'};
    EXPECT_EQ(PowerUp(samLun), H("3BF51300008131FE45") + name + H("B0"));  // TCK last
    const Bytes r = Send(H("0084000008"), samLun);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(Bytes(r.end() - 2, r.end()), H("9000"));
    EXPECT_EQ(Send(Bytes(101, 0x00), samLun), Bytes{});  // longer than a SAM APDU
    EXPECT_EQ(last, IFD_NOT_SUPPORTED);
    DWORD zero = 0;
    EXPECT_EQ(IFDHPowerICC(samLun, IFD_POWER_DOWN, nullptr, &zero), IFD_SUCCESS);
    EXPECT_EQ(Send(H("0084000008"), samLun), Bytes{});
    EXPECT_EQ(last, IFD_ICC_NOT_PRESENT);
    reader.RemoveCards();
    EXPECT_EQ(IFDHICCPresence(samLun), IFD_ICC_NOT_PRESENT);

    // A powered SAM taken out: the same as an ISO 14443-4 card, the reader's refusal of the APDU
    // (no SAM) tells it.
    Insert("sam", "slot=2");
    ASSERT_FALSE(PowerUp(samLun).empty());
    reader.RemoveCards();
    EXPECT_EQ(IFDHICCPresence(samLun), IFD_ICC_PRESENT);
    EXPECT_EQ(Send(H("0084000008"), samLun), Bytes{});
    EXPECT_EQ(last, IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHICCPresence(samLun), IFD_ICC_NOT_PRESENT);
}

// Two readers on two links at once, while the exports' own link points elsewhere: each IFDH
// call goes to its own reader.
TEST_F(IfdHandler, ReadersOnDifferentLinksRunSideBySide) {
    kr::sim::Reader second;
    kr::sim::PtyTransport pty{second};
    ASSERT_TRUE(pty.Start());
    second.AddCard(kr::sim::MakeCard("iso14443-4", ""));
    Insert("mfc1k", "uid=01020304");
    Open();
    const DWORD other = 0x00020000;
    std::string name = "serial:" + pty.SlavePath();
    ASSERT_EQ(IFDHCreateChannelByName(other, name.data()), IFD_SUCCESS);
    // The exports' process-wide link is closed: nothing the handler does relies on it.
    ASSERT_EQ(KR_ComFree(), KR_ComFree());
    EXPECT_EQ(IFDHICCPresence(kLun), IFD_ICC_PRESENT);
    EXPECT_EQ(IFDHICCPresence(other), IFD_ICC_PRESENT);
    ASSERT_FALSE(PowerUp().empty());
    ASSERT_FALSE(PowerUp(other).empty());
    std::thread a([&] {
        for (int i = 0; i < 50; ++i) EXPECT_EQ(Send(H("FFCA000000")), H("010203049000"));
    });
    std::thread b([&] {
        UCHAR rx[64];
        for (int i = 0; i < 50; ++i) {
            DWORD n = sizeof rx;
            SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 8};
            UCHAR tx[] = {0x00, 0x84, 0x00, 0x00, 0x08};
            ASSERT_EQ(IFDHTransmitToICC(other, pci, tx, sizeof tx, rx, &n, nullptr), IFD_SUCCESS);
            EXPECT_EQ(Bytes(rx, rx + n), H("3C9107E25B40A8169000"));
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(IFDHCloseChannel(other), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(other), IFD_NO_SUCH_DEVICE);
    pty.Stop();
}

// A serial reader whose device goes away and comes back (a USB-serial reader plugged in again):
// the reader.conf path is a link in a port directory, pointed at the new device when the reader
// returns. The handler opens the path again, with a back-off, and the reader serves again.
TEST_F(IfdHandler, ASerialReaderThatWentAwayIsOpenedAgain) {
    char dir[] = "/tmp/kreader-port-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyKR0";
    auto point = [&](const std::string& target) {
        std::remove(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    };
    kr::sim::Reader first;
    first.AddCard(kr::sim::MakeCard("mfc1k", "uid=01020304"));
    auto pty = std::make_unique<kr::sim::PtyTransport>(first);
    ASSERT_TRUE(pty->Start());
    point(pty->SlavePath());
    const DWORD lun = 0x00040000;
    std::string name = "serial:" + link;
    ASSERT_EQ(IFDHCreateChannelByName(lun, name.data()), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(lun), IFD_ICC_PRESENT);
    ASSERT_FALSE(PowerUp(lun).empty());

    pty->Stop();
    pty.reset();
    std::remove(link.c_str());
    EXPECT_EQ(IFDHICCPresence(lun), IFD_COMMUNICATION_ERROR);
    // Gone: every try to open it fails, more seldom each time.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(IFDHICCPresence(lun), IFD_COMMUNICATION_ERROR);

    kr::sim::Reader second;
    second.AddCard(kr::sim::MakeCard("ul", ""));
    kr::sim::PtyTransport again{second};
    ASSERT_TRUE(again.Start());
    point(again.SlavePath());
    RESPONSECODE rc = IFD_COMMUNICATION_ERROR;
    const auto start = std::chrono::steady_clock::now();
    while (rc != IFD_ICC_PRESENT && std::chrono::steady_clock::now() - start < 5s) {
        std::this_thread::sleep_for(50ms);
        rc = IFDHICCPresence(lun);
    }
    EXPECT_EQ(rc, IFD_ICC_PRESENT);
    // Within the back-off's longest wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // The card powered before is forgotten: this is another reader, with another card.
    EXPECT_EQ(Send(H("FFCA000000"), lun), Bytes{});
    EXPECT_EQ(last, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(PowerUp(lun), kr::pcsc::StorageAtr(0x0003));
    EXPECT_EQ(IFDHCloseChannel(lun), IFD_SUCCESS);
    again.Stop();
    std::remove(link.c_str());
    rmdir(dir);
}

// A USB HID reader, opened by product number through the fake HID layer: the handler keeps it
// outside the exports' list.
TEST(IfdHandlerHid, OpensTheReaderOfTheProductAsked) {
    kr::sim::Reader other, wanted;
    wanted.identity().address = 0x0007;
    wanted.AddCard(kr::sim::MakeCard("mfc4k", "uid=0A0B0C0D"));
    kr::sim::FakeHidLayer fake;
    fake.Add(&other);
    kr::sim::FakeHidOptions options;
    options.product = 0x2222;
    fake.Add(&wanted, options);
    kr::platform::SetHidLayer(&fake);
    std::string name = "hid:0x2222";
    const DWORD lun = 0x00030000;
    ASSERT_EQ(IFDHCreateChannelByName(lun, name.data()), IFD_SUCCESS);
    EXPECT_EQ(KR_USBHIDListReaders(nullptr, 0), 0);
    EXPECT_EQ(IFDHICCPresence(lun), IFD_ICC_PRESENT);
    UCHAR atr[MAX_ATR_SIZE];
    DWORD n = sizeof atr;
    ASSERT_EQ(IFDHPowerICC(lun, IFD_POWER_UP, atr, &n), IFD_SUCCESS);
    EXPECT_EQ(Bytes(atr, atr + n), kr::pcsc::StorageAtr(0x0002));
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_EQ(IFDHCloseChannel(lun), IFD_SUCCESS);
    std::string missing = "hid:0x3333";
    EXPECT_EQ(IFDHCreateChannelByName(lun, missing.data()), IFD_COMMUNICATION_ERROR);
    kr::platform::SetHidLayer(nullptr);
}

// USB HID readers as pcscd's hotplug serves them through the driver bundle: one channel per USB
// device, each on a reader of its own.
TEST(IfdHandlerHid, HotpluggedReadersEachGetTheirOwnDevice) {
    kr::sim::Reader a, b;
    a.AddCard(kr::sim::MakeCard("mfc1k", "uid=0A0A0A0A"));
    b.AddCard(kr::sim::MakeCard("mfc1k", "uid=0B0B0B0B"));
    kr::sim::FakeHidLayer fake;
    fake.Add(&a);
    fake.Add(&b);
    kr::platform::SetHidLayer(&fake);
    std::string first = "usb:0471/114a:libudev:0:/dev/bus/usb/001/004";
    std::string second = "usb:0471/114a:libudev:0:/dev/bus/usb/001/005";
    const DWORD one = 0x00060000, two = 0x00070000;
    ASSERT_EQ(IFDHCreateChannelByName(one, first.data()), IFD_SUCCESS);
    ASSERT_EQ(IFDHCreateChannelByName(two, second.data()), IFD_SUCCESS);
    auto uid = [](DWORD lun) {
        UCHAR atr[MAX_ATR_SIZE];
        DWORD n = sizeof atr;
        if (IFDHICCPresence(lun) != IFD_ICC_PRESENT) return Bytes{};
        if (IFDHPowerICC(lun, IFD_POWER_UP, atr, &n) != IFD_SUCCESS) return Bytes{};
        UCHAR tx[] = {0xFF, 0xCA, 0x00, 0x00, 0x00}, rx[16];
        DWORD rn = sizeof rx;
        SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 8};
        if (IFDHTransmitToICC(lun, pci, tx, sizeof tx, rx, &rn, nullptr) != IFD_SUCCESS) {
            return Bytes{};
        }
        return Bytes(rx, rx + rn);
    };
    EXPECT_EQ(uid(one), H("0A0A0A0A9000"));
    EXPECT_EQ(uid(two), H("0B0B0B0B9000"));
    UCHAR v[4];
    DWORD n = sizeof v;
    ASSERT_EQ(IFDHGetCapabilities(one, SCARD_ATTR_CHANNEL_ID, &n, v), IFD_SUCCESS);
    EXPECT_EQ(v[2] | v[3] << 8, 0x0020);  // USB
    // A third has no reader left; once one closes (unplugged), its device is free again.
    std::string third = "usb:0471/114a:libudev:0:/dev/bus/usb/001/006";
    EXPECT_EQ(IFDHCreateChannelByName(0x00080000, third.data()), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHCloseChannel(one), IFD_SUCCESS);
    EXPECT_EQ(IFDHCreateChannelByName(0x00080000, third.data()), IFD_SUCCESS);
    EXPECT_EQ(uid(0x00080000), H("0A0A0A0A9000"));
    EXPECT_EQ(IFDHCloseChannel(0x00080000), IFD_SUCCESS);
    EXPECT_EQ(IFDHCloseChannel(two), IFD_SUCCESS);
    kr::platform::SetHidLayer(nullptr);
}

}  // namespace
