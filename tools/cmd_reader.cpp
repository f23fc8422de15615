// SPDX-License-Identifier: MIT
// Subcommands that address the reader itself: identity, indicators, antenna, memory, the tunnel.
#include <cstdio>
#include <string>
#include <vector>

#include "identity.h"
#include "kreader.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Exports that return a value (a version, a length) report a refusal only through the channel.
bool ValueOk(int result) { return result >= 0 && KR_GetLastError() == KR_ERROR_NONE; }

// The export returns the version itself, so ValueOk decides instead of a comparison with 1, and 0
// is a valid version. A value of 258 is printed as 0x0102 in text and as the number 258 in JSON.
int Version(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    const int v = KR_GetReaderVersion(c.rid());
    if (!ValueOk(v)) return Failed(c, "version", v);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("version", v));
    else
        std::printf("firmware version 0x%04X\n", v);
    return kExitOk;
}

// c.rid() is the address used to reach the reader; the value printed is the one the reader
// reports. An address of 32 is shown as 32 (0x0020).
int Id(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    const int v = KR_GetReaderID(c.rid());
    if (!ValueOk(v)) return Failed(c, "address", v);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("address", v));
    else
        std::printf("address %d (0x%04X)\n", v, v);
    return kExitOk;
}

// Gathers all four values before printing, so a failure in a later one leaves no partial record.
// cmd_ntag.cpp has an Info as well; the anonymous namespaces keep the two apart.
int Info(Context& c) {
    Args a(c);
    if (!a.Done()) return a.Refuse();
    const int id = c.rid();
    const int address = KR_GetReaderID(id);
    // The check must directly follow its own call: ValueOk reads the last error, which a further
    // export call could replace.
    if (!ValueOk(address)) return Failed(c, "address", address);
    const int version = KR_GetReaderVersion(id);
    if (!ValueOk(version)) return Failed(c, "version", version);
    unsigned char serial[1024], number[1024];
    // The result is the number of bytes put into the buffer. 0 is accepted and shown as (empty) in
    // text, and as an empty byte string in JSON.
    const int ns = KR_GetReaderSerial(id, serial);
    if (!ValueOk(ns)) return Failed(c, "serial number", ns);
    const int nn = KR_GetReaderNo(id, number);
    if (!ValueOk(nn)) return Failed(c, "reader number", nn);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("address", address)
                 .Set("version", version)
                 .Set("serial", Json::HexBytes(serial, static_cast<size_t>(ns)))
                 .Set("reader_number", Json::HexBytes(number, static_cast<size_t>(nn))));
        return kExitOk;
    }
    std::printf("address        0x%04X\n", address);
    std::printf("version        0x%04X\n", version);
    std::printf("serial         %s\n", ns > 0 ? Hex(serial, ns).c_str() : "(empty)");
    std::printf("reader number  %s\n", nn > 0 ? Hex(number, nn).c_str() : "(empty)");
    return kExitOk;
}

// Argument names shared by beep, which uses the first three, and led, which uses all five.
const char* const kValueNames[] = {"V1", "V2", "V3", "V4", "V5"};

// Takes either no values or all three: once one argument is present, the loop asks for V1, V2 and
// V3, so a lone V1 is not completed from the defaults.
int Beep(Context& c) {
    Args a(c);
    int v[3] = {10, 1, 1};  // one short beep
    if (a.More()) {
        for (int i = 0; i < 3; ++i) v[i] = static_cast<int>(a.Int(kValueNames[i], 0, 255));
    }
    if (!a.Done()) return a.Refuse();
    const int r = KR_Buzzer(c.rid(), v[0], v[1], v[2]);
    return r == 1 ? Done(c) : Failed(c, "buzzer", r);
}

// Has no default pattern, unlike Beep. The array starts uninitialised and is filled completely by
// the loop, and a.Done() must pass before the values go to the reader.
int Led(Context& c) {
    Args a(c);
    int v[5];
    for (int i = 0; i < 5; ++i) v[i] = static_cast<int>(a.Int(kValueNames[i], 0, 255));
    if (!a.Done()) return a.Refuse();
    const int r = KR_Led(c.rid(), v[0], v[1], v[2], v[3], v[4]);
    return r == 1 ? Done(c) : Failed(c, "LEDs", r);
}

int Display(Context& c) {
    Args a(c);
    // The alignment constants are also the bounds of the option, so what is accepted here and what
    // is sent to the reader stay in step.
    const int align = static_cast<int>(
        a.IntOption("--align", KR_ALIGN_LEFT, KR_ALIGN_RIGHT).value_or(KR_ALIGN_LEFT));
    const std::string text = a.String("TEXT");
    // Twice the 8 digits, because a '.' shares the position of the character before it: eight
    // characters with a dot after each make 16. The text 12.34 has five characters but takes four
    // positions.
    a.Check(text.size() <= 16, "TEXT is at most 16 characters");
    if (!a.Done()) return a.Refuse();
    const int r = KR_LEDDisplay(c.rid(), align, text.c_str());
    return r == 1 ? Done(c) : Failed(c, "display", r);
}

int Antenna(Context& c) {
    Args a(c);
    // A word other than on gives false, a refused one included, so a.Done() has to be checked
    // before the antenna is switched.
    const bool on = a.Word("STATE", {"on", "off"}) == "on";
    if (!a.Done()) return a.Refuse();
    // The bool converts to 1 or 0, the same two values that the search mode demo passes.
    const int r = KR_AntennaStatus(c.rid(), on);
    return r == 1 ? Done(c) : Failed(c, "antenna", r);
}

int MemRead(Context& c) {
    Args a(c);
    const int address = static_cast<int>(a.Int("ADDR", 0, 0xFFFF));
    // At most 1023, which stays below the 1024 bytes of the buffer.
    const int length = static_cast<int>(a.Int("LEN", 1, 1023));
    if (!a.Done()) return a.Refuse();
    // The export reports no length, so the output below covers the requested length. Zeroing keeps
    // indeterminate bytes out of it should the reader deliver fewer.
    unsigned char out[1024] = {};
    const int r = KR_ReadReaderMemory(c.rid(), address, length, out);
    if (r != 1) return Failed(c, "memory read", r);
    if (c.json) {
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("address", address)
                 .Set("data", Json::HexBytes(out, static_cast<size_t>(length))));
    } else {
        std::printf("%s\n", Hex(out, length).c_str());
    }
    return kExitOk;
}

// Prints no data on success, just the general confirmation from Done. Reading the bytes back takes
// a separate mem read.
int MemWrite(Context& c) {
    Args a(c);
    const int address = static_cast<int>(a.Int("ADDR", 0, 0xFFFF));
    // The lower bound of 1 refuses an empty HEX, so the reader is not sent a write without data.
    // The help text of mem repeats both limits.
    const Bytes data = a.Hex("HEX", HexSize::Between(1, 94));
    if (!a.Done()) return a.Refuse();
    const int r =
        KR_WriteReaderMemory(c.rid(), address, static_cast<int>(data.size()), data.data());
    return r == 1 ? Done(c) : Failed(c, "memory write", r);
}

int Send(Context& c) {
    Args a(c);
    // Counted in steps of 100 ms: the default 10 waits one second, and the largest value, 255,
    // waits 25.5 seconds.
    const int timeout = static_cast<int>(a.IntOption("--timeout", 0, 255).value_or(10));
    const int command = static_cast<int>(a.Int("CMD", 0, 255));
    // HEX may be left out. More() is asked first because Hex would otherwise demand the argument;
    // a missing and an empty HEX both send the command with 0 data bytes.
    const Bytes data = a.More() ? a.Hex("HEX", HexSize::Between(0, 98)) : Bytes{};
    if (!a.Done()) return a.Refuse();
    unsigned char out[1024];
    // Set by the export to the length of the reply. A command that succeeds without reply data
    // leads to an empty line, or to empty data in JSON, and still exits as a success.
    int n = 0;
    const int r =
        KR_SendCMD(c.rid(), command, timeout, static_cast<int>(data.size()), data.data(), &n, out);
    if (r != 1) return Failed(c, "command", r);
    if (c.json)
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("data", Json::HexBytes(out, static_cast<size_t>(n))));
    else
        std::printf("%s\n", Hex(out, n).c_str());
    return kExitOk;
}

// The registrars below are not used by name; constructing them at start-up is what adds the
// commands to the tool.
const CommandRegistrar kVersion({"version", "", "print the reader's firmware version", true,
                                 Version});
const CommandRegistrar kId({"id", "", "print the reader's bus address", true, Id});
const CommandRegistrar kInfo({"info", "",
                              "print the reader's address, version, serial and reader number", true,
                              Info});
const CommandRegistrar kBeep({"beep", "[V1 V2 V3]",
                              "sound the buzzer (three bytes; default 10 1 1, one short beep)",
                              true, Beep});
const CommandRegistrar kLed({"led", "V1 V2 V3 V4 V5", "set the LEDs (five bytes)", true, Led});
// The empty braces stand where mem lists its subcommands: display has none, and its handler is
// given directly.
const CommandRegistrar kDisplay(
    {"display",
     "[--align 1|2|3] TEXT",
     "show TEXT on the 8-digit LED display",
     true,
     Display,
     {},
     "--align: 1 left (default), 2 centred, 3 right. A '.' after a "
     "character shares its position;\nTEXT has at most 16 characters."});
const CommandRegistrar kAntenna({"antenna", "on|off", "switch the RF antenna", true, Antenna});
// A group without a handler of its own, so mem needs read or write after it.
const CommandRegistrar kMem({"mem",
                             "",
                             "read or write the reader's memory",
                             true,
                             nullptr,
                             {{"read", "ADDR LEN", "print LEN bytes (1 to 1023) from ADDR",
                               MemRead},
                              {"write", "ADDR HEX", "write 1 to 94 bytes at ADDR", MemWrite}}});
// The limits in this help text, 98 data bytes and a timeout of 0 to 255, are enforced in Send and
// have to be changed together with it.
const CommandRegistrar kSend({"send",
                              "CMD [HEX] [--timeout N]",
                              "tunnel a raw reader command and print its reply data",
                              true,
                              Send,
                              {},
                              "CMD is the command byte, HEX up to 98 data bytes; --timeout N waits "
                              "N x 100 ms (0 to 255, default 10)."});

int DemoIdentity(DemoContext& d) {
    const int id = d.readerId;
    unsigned char serial[1024], number[1024];
    const int ns = KR_GetReaderSerial(id, serial);
    // kAny accepts whatever comes back, since the length of the serial number is not fixed here;
    // the bytes are shown only for a positive length.
    d.Call("KR_GetReaderSerial", ns, ns > 0 ? Hex(serial, ns) : "", DemoContext::kAny);
    const unsigned char newNumber[8] = {0x20, 0x26, 0x12, 0x22, 0x00, 0x00, 0x00, 0x42};
    d.Call("KR_SetReaderNo", KR_SetReaderNo(id, newNumber), Hex(newNumber, 8));
    const int nn = KR_GetReaderNo(id, number);
    // Reads back the number set just before. The export returns a length, so the expected result
    // is 8 instead of 1.
    d.Call("KR_GetReaderNo", nn, nn == 8 ? Hex(number, nn) : "", 8);
    return 0;
}

int DemoIndicators(DemoContext& d) {
    const int id = d.readerId;
    d.Call("KR_Buzzer(10, 1, 1)", KR_Buzzer(id, 10, 1, 1));
    d.Call("KR_Led(1, 0, 1, 0, 1)", KR_Led(id, 1, 0, 1, 0, 1));
    d.Call("KR_LEDDisplay(right, \"12.34\")", KR_LEDDisplay(id, KR_ALIGN_RIGHT, "12.34"));
    // Looks into the simulator's own state, because the export's result does not show which bytes
    // reached the display. This ties the step to a simulated reader.
    const auto& ind = d.reader.State<sim::Indicators>();
    d.Note("the simulator's display got " +
           Hex(ind.display.data(), static_cast<int>(ind.display.size())));
    return 0;
}

int DemoSearchMode(DemoContext& d) {
    const int id = d.readerId;
    d.Call("KR_AntennaStatus(off)", KR_AntennaStatus(id, 0));
    // Has to be sampled between the two antenna calls: once the antenna is on again, nothing shows
    // that the first call had an effect. The step's result rests on this value.
    const bool wasOff = !d.reader.identity().antennaOn;
    d.Call("KR_AntennaStatus(on)", KR_AntennaStatus(id, 1));
    d.Call("KR_SearchCardModeEx(0x31, 0x00)",
           KR_SearchCardModeEx(id, KR_SEARCH_ISO15693, KR_SEARCH_ISO15693_PARAMETER), "ISO 15693");
    d.Call("KR_HFSelectAntenna(1)", KR_HFSelectAntenna(id, 1));
    // Comes after the ISO 15693 search mode, so the step leaves the reader in Type A mode.
    d.Call("KR_SearchCardMode(0x41)", KR_SearchCardMode(id, KR_SEARCH_TYPE_A), "ISO 14443 Type A");
    return wasOff ? 0 : 1;
}

int DemoMemory(DemoContext& d) {
    const int id = d.readerId;
    const unsigned char data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    unsigned char back[1024], module[8], out[1024];
    int n = 0;
    d.Call("KR_WriteReaderMemory(0x0100)", KR_WriteReaderMemory(id, 0x0100, 4, data), Hex(data, 4));
    // Reads the four bytes written just before from the same address, so the two lines of demo
    // output can be compared.
    const int r = KR_ReadReaderMemory(id, 0x0100, 4, back);
    d.Call("KR_ReadReaderMemory(0x0100)", r, r == 1 ? Hex(back, 4) : "");
    const int m = KR_Get433ModuleParam(id, module);
    d.Call("KR_Get433ModuleParam", m, m == 1 ? Hex(module, 8) : "");
    // An input can legitimately read differently from run to run, so no particular result is
    // expected.
    d.Call("KR_GetIOValue(0)", KR_GetIOValue(id, 0), "", DemoContext::kAny);
    // Tunnels just the first two bytes of data, DE AD, with a wait of 10 x 100 ms.
    const int t = KR_SendCMD(id, 0x42, 10, 2, data, &n, out);
    d.Call("KR_SendCMD(0x42)", t, t == 1 ? Hex(out, n) : "");
    return 0;
}

const DemoRegistrar kDemoIdentity({20, "reader serial and number", DemoIdentity});
const DemoRegistrar kDemoIndicators({21, "buzzer, LEDs and LED display", DemoIndicators});
const DemoRegistrar kDemoSearch({22, "antenna and card search mode", DemoSearchMode});
const DemoRegistrar kDemoMemory({23, "reader memory, 433 MHz module, inputs, command tunnel",
                                 DemoMemory});

}  // namespace
}  // namespace kr::tool
