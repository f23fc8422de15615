// Subcommands that address the reader itself: identity, indicators, antenna, memory, the tunnel.
#include <cstdio>
#include <string>
#include <vector>

#include "identity.h"
#include "kreader.h"
#include "tool.h"

namespace kr::tool {
namespace {

using Bytes = std::vector<unsigned char>;

int Failed(const char* what, int rc) {
    return Error(std::string(what) + " failed (" + std::to_string(rc) + ")");
}

bool Numbers(const Context& c, size_t from, size_t count, std::vector<int>& out) {
    out.clear();
    if (c.args.size() != from + count) return false;
    for (size_t i = from; i < c.args.size(); ++i) {
        long v = 0;
        if (!ParseNumber(c.args[i], v)) return false;
        out.push_back(static_cast<int>(v));
    }
    return true;
}

int Version(Context& c) {
    const int v = KR_GetReaderVersion(c.link.readerId);
    if (v < 0) return Error("the reader did not answer");
    std::printf("firmware version 0x%04X\n", v);
    return 0;
}

int Id(Context& c) {
    const int v = KR_GetReaderID(c.link.readerId);
    if (v < 0) return Error("the reader did not answer");
    std::printf("address %d (0x%04X)\n", v, v);
    return 0;
}

int Info(Context& c) {
    const int id = c.link.readerId;
    const int address = KR_GetReaderID(id);
    const int version = KR_GetReaderVersion(id);
    if (address < 0 || version < 0) return Error("the reader did not answer");
    unsigned char serial[1024], number[1024];
    const int ns = KR_GetReaderSerial(id, serial);
    const int nn = KR_GetReaderNo(id, number);
    std::printf("address        0x%04X\n", address);
    std::printf("version        0x%04X\n", version);
    std::printf("serial         %s\n", ns > 0 ? Hex(serial, ns).c_str() : "(none)");
    std::printf("reader number  %s\n", nn > 0 ? Hex(number, nn).c_str() : "(none)");
    return 0;
}

int Beep(Context& c) {
    std::vector<int> v;
    if (c.args.empty())
        v = {10, 1, 1};  // one short beep
    else if (!Numbers(c, 0, 3, v))
        return Error("usage: beep [V1 V2 V3]");
    const int rc = KR_Buzzer(c.link.readerId, v[0], v[1], v[2]);
    return rc == 1 ? 0 : Failed("beep", rc);
}

int Led(Context& c) {
    std::vector<int> v;
    if (!Numbers(c, 0, 5, v)) return Error("usage: led V1 V2 V3 V4 V5");
    const int rc = KR_Led(c.link.readerId, v[0], v[1], v[2], v[3], v[4]);
    return rc == 1 ? 0 : Failed("led", rc);
}

int Display(Context& c) {
    int align = 1;
    std::string text;
    for (size_t i = 0; i < c.args.size(); ++i) {
        long v = 0;
        if (c.args[i] == "--align" && i + 1 < c.args.size() && ParseNumber(c.args[i + 1], v)) {
            align = static_cast<int>(v);
            ++i;
        } else if (text.empty()) {
            text = c.args[i];
        } else {
            return Error("usage: display [--align 1|2|3] TEXT");
        }
    }
    const int rc = KR_LEDDisplay(c.link.readerId, align, text.c_str());
    return rc == 1 ? 0 : Failed("display", rc);
}

int Antenna(Context& c) {
    if (c.args.size() != 1 || (c.args[0] != "on" && c.args[0] != "off")) {
        return Error("usage: antenna on|off");
    }
    const int rc = KR_AntennaStatus(c.link.readerId, c.args[0] == "on");
    return rc == 1 ? 0 : Failed("antenna", rc);
}

int Mem(Context& c) {
    long address = 0, length = 0;
    Bytes data;
    if (c.args.size() == 3 && c.args[0] == "read" && ParseNumber(c.args[1], address) &&
        ParseNumber(c.args[2], length)) {
        if (length < 1 || length > 1000) return Error("LEN must be 1 to 1000");
        unsigned char out[1024];
        const int rc = KR_ReadReaderMemory(c.link.readerId, static_cast<int>(address),
                                           static_cast<int>(length), out);
        if (rc != 1) return Failed("memory read", rc);
        std::printf("%s\n", Hex(out, static_cast<int>(length)).c_str());
        return 0;
    }
    if (c.args.size() == 3 && c.args[0] == "write" && ParseNumber(c.args[1], address) &&
        ParseHex(c.args[2], data)) {
        const int rc = KR_WriteReaderMemory(c.link.readerId, static_cast<int>(address),
                                            static_cast<int>(data.size()), data.data());
        return rc == 1 ? 0 : Failed("memory write", rc);
    }
    return Error("usage: mem read ADDR LEN | mem write ADDR HEX");
}

int Send(Context& c) {
    long command = 0, timeout = 10;
    Bytes data;
    std::vector<std::string> rest;
    for (size_t i = 0; i < c.args.size(); ++i) {
        if (c.args[i] == "--timeout" && i + 1 < c.args.size()) {
            if (!ParseNumber(c.args[++i], timeout)) return Error("--timeout needs a number");
        } else {
            rest.push_back(c.args[i]);
        }
    }
    if (rest.empty() || rest.size() > 2 || !ParseNumber(rest[0], command) ||
        (rest.size() == 2 && !ParseHex(rest[1], data))) {
        return Error("usage: send CMD [HEX] [--timeout N]");
    }
    unsigned char out[1024];
    int n = 0;
    const int rc = KR_SendCMD(c.link.readerId, static_cast<int>(command), static_cast<int>(timeout),
                              static_cast<int>(data.size()), data.data(), &n, out);
    if (rc != 1) return Failed("send", rc);
    std::printf("%s\n", Hex(out, n).c_str());
    return 0;
}

const CommandRegistrar kVersion({"version", "version", "print the reader's firmware version", true,
                                 Version});
const CommandRegistrar kId({"id", "id", "print the reader's bus address", true, Id});
const CommandRegistrar kInfo({"info", "info",
                              "print the reader's address, version, serial and reader number", true,
                              Info});
const CommandRegistrar kBeep({"beep", "beep [V1 V2 V3]", "sound the buzzer", true, Beep});
const CommandRegistrar kLed({"led", "led V1 V2 V3 V4 V5", "set the LEDs", true, Led});
const CommandRegistrar kDisplay({"display", "display [--align 1|2|3] TEXT",
                                 "show TEXT on the 8-digit LED display", true, Display});
const CommandRegistrar kAntenna({"antenna", "antenna on|off", "switch the RF antenna", true,
                                 Antenna});
const CommandRegistrar kMem({"mem", "mem read ADDR LEN | write ADDR HEX",
                             "read or write the reader's memory", true, Mem});
const CommandRegistrar kSend({"send", "send CMD [HEX] [--timeout N]",
                              "tunnel a raw reader command and print its reply data", true, Send});

int DemoIdentity(DemoContext& d) {
    unsigned char serial[1024], number[1024];
    const int ns = KR_GetReaderSerial(d.readerId, serial);
    const unsigned char newNumber[8] = {0x20, 0x26, 0x12, 0x22, 0x00, 0x00, 0x00, 0x42};
    const int set = KR_SetReaderNo(d.readerId, newNumber);
    const int nn = KR_GetReaderNo(d.readerId, number);
    if (ns < 0 || set != 1 || nn != 8) return 1;
    std::printf("   serial %s, reader number set to %s\n", Hex(serial, ns).c_str(),
                Hex(number, nn).c_str());
    return 0;
}

int DemoIndicators(DemoContext& d) {
    const int beep = KR_Buzzer(d.readerId, 10, 1, 1);
    const int led = KR_Led(d.readerId, 1, 0, 1, 0, 1);
    const int shown = KR_LEDDisplay(d.readerId, 3, "12.34");
    const auto& ind = d.reader.State<sim::Indicators>();
    std::printf("   buzzer %s, LEDs %s, display bytes %s (right-aligned 12.34)\n",
                Hex(ind.buzzer.data(), static_cast<int>(ind.buzzer.size())).c_str(),
                Hex(ind.led.data(), static_cast<int>(ind.led.size())).c_str(),
                Hex(ind.display.data(), static_cast<int>(ind.display.size())).c_str());
    return beep == 1 && led == 1 && shown == 1 ? 0 : 1;
}

int DemoSearchMode(DemoContext& d) {
    const int off = KR_AntennaStatus(d.readerId, 0);
    const bool wasOff = !d.reader.identity().antennaOn;
    const int on = KR_AntennaStatus(d.readerId, 1);
    const int mode = KR_SearchCardModeEx(d.readerId, 0x31, 0x00);
    const int antenna = KR_HFSelectAntenna(d.readerId, 1);
    std::printf(
        "   antenna off and on again, search mode 0x%02X/0x%02X (ISO 15693), HF antenna %d\n",
        d.reader.identity().searchMode, d.reader.identity().searchParam,
        d.reader.State<sim::Indicators>().hfAntenna);
    const int back = KR_SearchCardMode(d.readerId, 0x41);
    return off == 1 && wasOff && on == 1 && mode == 1 && antenna == 1 && back == 1 ? 0 : 1;
}

int DemoMemory(DemoContext& d) {
    const unsigned char data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    unsigned char back[1024], module[8], out[1024];
    int n = 0;
    const int w = KR_WriteReaderMemory(d.readerId, 0x0100, 4, data);
    const int r = KR_ReadReaderMemory(d.readerId, 0x0100, 4, back);
    const int m = KR_Get433ModuleParam(d.readerId, module);
    const int io = KR_GetIOValue(d.readerId, 0);
    const int t = KR_SendCMD(d.readerId, 0x42, 10, 2, data, &n, out);
    if (w != 1 || r != 1 || m != 1 || io < 0 || t != 1) return 1;
    std::printf("   memory 0x0100: %s; 433 MHz module %s; input 0 = %d; tunnel 0x42 -> %s\n",
                Hex(back, 4).c_str(), Hex(module, 8).c_str(), io, Hex(out, n).c_str());
    return 0;
}

const DemoRegistrar kDemoIdentity({20, "reader serial and number", DemoIdentity});
const DemoRegistrar kDemoIndicators({21, "buzzer, LEDs and LED display", DemoIndicators});
const DemoRegistrar kDemoSearch({22, "antenna and card search mode", DemoSearchMode});
const DemoRegistrar kDemoMemory({23, "reader memory, 433 MHz module, inputs, command tunnel",
                                 DemoMemory});

}  // namespace
}  // namespace kr::tool
