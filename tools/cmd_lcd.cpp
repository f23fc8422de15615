// SPDX-License-Identifier: MIT
// `kreader lcd ...`: the LCD display reader's clock, texts, images and flash.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kreader.h"
#include "lcd.h"
#include "tool.h"

namespace kr::tool {
namespace {

// Runs the display subcommands of an LCD reader and a scripted demo of the same kind of calls.
// Each command follows one path: Args takes the arguments, Done decides whether they stand, and
// only then does c.rid() supply the reader for a KR_ call. Those calls return 1 on success;
// another value goes to Failed with a short label. Commands that fetch data print it themselves,
// as JSON when c.json is set, while those that only change the reader end in Done(c). DemoLcd
// skips Args and calls the exports directly on a simulated reader.
int Clock(Context& c) {
    Args a(c);
    const bool set = a.More();
    const Bytes clock = set ? a.Hex("HEX8", HexSize::Exactly(8)) : Bytes{};
    if (!a.Done()) return a.Refuse();
    if (set) {
        const int r = KR_Config_Clock_Set(c.rid(), clock.data());
        return r == 1 ? Done(c) : Failed(c, "clock", r);
    }
    unsigned char now[8];
    const int r = KR_Config_Clock_Get(c.rid(), now);
    if (r != 1) return Failed(c, "clock", r);
    if (c.json)
        Emit(Json::Object().Set("ok", true).Set("clock", Json::HexBytes(now, 8)));
    else
        std::printf("%s\n", Hex(now, 8).c_str());
    return kExitOk;
}

int Text(Context& c) {
    Args a(c);
    const std::string which = a.Word("WHICH", {"show", "poweron", "run"});
    // "show" has nothing to read back, so it always demands TEXT; "poweron" and "run" without TEXT
    // fall into the reading branch below.
    const bool set = which == "show" || a.More();
    const std::string text = set ? a.String("TEXT") : "";
    // The limit counts bytes, not characters: a UTF-8 letter such as é uses two of the 16.
    const size_t max = which == "show" ? 16 : 64;
    a.Check(text.size() <= max,
            "TEXT for " + which + " is at most " + std::to_string(max) + " bytes");
    if (!a.Done()) return a.Refuse();
    const int id = c.rid();
    if (!set) {
        unsigned char field[64];
        const int r = which == "poweron" ? KR_Config_TextPowerOn_Get(id, 0, field)
                                         : KR_Config_TextRun_Get(id, 0, field);
        if (r != 1) return Failed(c, "text", r);
        // The field may fill all 64 bytes with no terminating zero, so strnlen bounds the scan at
        // the size of the array.
        const std::string shown(reinterpret_cast<const char*>(field),
                                strnlen(reinterpret_cast<const char*>(field), 64));
        if (c.json)
            Emit(Json::Object().Set("ok", true).Set("text", shown));
        else
            std::printf("\"%s\"\n", shown.c_str());
        return kExitOk;
    }
    const int n = static_cast<int>(text.size());
    const int r = which == "show"      ? KR_ShowText(id, 0, 0, 0, n, text.c_str())
                  : which == "poweron" ? KR_Config_TextPowerOn_Set(id, n, text.c_str())
                                       : KR_Config_TextRun_Set(id, n, text.c_str());
    return r == 1 ? Done(c) : Failed(c, "text", r);
}

int Image(Context& c) {
    Args a(c);
    const std::string which = a.Word("WHICH", {"show", "poweron", "run"});
    const int w = static_cast<int>(a.Int("WIDTH", 1, 128));
    const int h = static_cast<int>(a.Int("HEIGHT", 1, 64));
    // One bit per pixel: 128 x 64 needs 1024 bytes. The division drops a remainder, so 2 x 3 gives
    // 0, which the check after the HEX argument refuses.
    const size_t bytes = static_cast<size_t>(w * h / 8);
    const Bytes image = a.Hex("HEX", HexSize::Exactly(bytes));
    a.Check(bytes > 0, "an image of " + std::to_string(w) + " x " + std::to_string(h) +
                           " pixels has no whole byte");
    if (!a.Done()) return a.Refuse();
    const int id = c.rid();
    // All three targets take the same width, height and bytes; only "show" also takes the three
    // leading zeros.
    const int r = which == "show"      ? KR_ShowImage(id, 0, 0, 0, w, h, image.data())
                  : which == "poweron" ? KR_Config_ImagePowerOn_Set(id, w, h, image.data())
                                       : KR_Config_ImageRun_Set(id, w, h, image.data());
    return r == 1 ? Done(c) : Failed(c, "image", r);
}

int Flash(Context& c) {
    Args a(c);
    const bool read = a.Word("read|write", {"read", "write"}) == "read";
    const long long address = a.Int("ADDR", 0, 0xFFFFFFFFLL);
    // LEN or HEX is taken according to the first word, so each form consumes only its own
    // arguments. The upper limit of 1022 keeps a requested read within the 1024-byte buffer below.
    const int length = read ? static_cast<int>(a.Int("LEN", 1, 1022)) : 0;
    const Bytes data = read ? Bytes{} : a.Hex("HEX", HexSize::Between(1, 2020));
    if (!a.Done()) return a.Refuse();
    // Flash addresses are 32 bits wide; the export takes them in an int.
    const int at = static_cast<int>(static_cast<uint32_t>(address));
    if (!read) {
        const int r = KR_WriteFlash(c.rid(), at, static_cast<int>(data.size()), data.data());
        return r == 1 ? Done(c) : Failed(c, "flash write", r);
    }
    unsigned char out[1024];
    int n = 0;
    const int r = KR_ReadFlash(c.rid(), at, length, &n, out);
    if (r != 1) return Failed(c, "flash read", r);
    if (c.json) {
        // The JSON repeats the 64-bit address as given, because `at` is negative from 0x80000000
        // up. The data length is the count the call stored in n, not LEN.
        Emit(Json::Object()
                 .Set("ok", true)
                 .Set("address", address)
                 .Set("data", Json::HexBytes(out, static_cast<size_t>(n))));
    } else {
        std::printf("%s\n", Hex(out, n).c_str());
    }
    return kExitOk;
}

int Backlight(Context& c) {
    Args a(c);
    const int p1 = static_cast<int>(a.Int("P1", 0, 255));
    const int p2 = static_cast<int>(a.Int("P2", 0, 255));
    if (!a.Done()) return a.Refuse();
    const int r = KR_ControlLCDBackLight(c.rid(), p1, p2);
    return r == 1 ? Done(c) : Failed(c, "backlight", r);
}

int Clear(Context& c) {
    Args a(c);
    // The range only keeps LINE within one byte; it is not tied to the number of lines on the
    // display.
    const int line = static_cast<int>(a.Int("LINE", 0, 255));
    if (!a.Done()) return a.Refuse();
    const int r = KR_ClearLCDByLine(c.rid(), line);
    return r == 1 ? Done(c) : Failed(c, "clear", r);
}

// The limits in these help texts (16, 64, 1022, 2020, 128 x 64) are typed in by hand and must
// change together with the checks in the functions.
const CommandRegistrar kLcd(
    {"lcd",
     "",
     "an LCD reader's clock, texts, images, flash and backlight",
     true,
     nullptr,
     {{"clock", "[HEX8]", "print the 8-byte clock record, or set it", Clock},
      {"text", "show|poweron|run [TEXT]",
       "draw TEXT (16 bytes), or set or print the power-on or run text (64)", Text},
      {"image", "show|poweron|run WIDTH HEIGHT HEX",
       "draw or store an image: WIDTH x HEIGHT / 8 bytes, at most 128 x 64", Image},
      {"flash", "read ADDR LEN | write ADDR HEX",
       "print LEN bytes (1 to 1022) of the display flash, or write 1 to 2020", Flash},
      {"backlight", "P1 P2", "control the backlight (two bytes)", Backlight},
      {"clear", "LINE", "clear one line of the display", Clear}}});

// Failures do not stop the demo: each result goes to d.Call and the next step runs regardless. The
// order still matters, since each read-back follows its set and the flash image is written before
// it is shown.
int DemoLcd(DemoContext& d) {
    const int id = d.readerId;
    const unsigned char clock[8] = {0x26, 0x12, 0x22, 0x18, 0x00, 0x00, 0x02, 0x00};
    unsigned char back[8] = {}, text[64] = {}, p[6] = {};
    d.Call("KR_Config_Clock_Set", KR_Config_Clock_Set(id, clock), Hex(clock, 8));
    const int c2 = KR_Config_Clock_Get(id, back);
    d.Call("KR_Config_Clock_Get", c2, c2 == 1 ? Hex(back, 8) : "");
    // The 7 is the byte length of "Welcome"; the read-back below appends the same number of bytes,
    // so a new text needs both changed.
    d.Call("KR_Config_TextRun_Set(\"Welcome\")", KR_Config_TextRun_Set(id, 7, "Welcome"));
    const int t2 = KR_Config_TextRun_Get(id, 0, text);
    std::string shown = "\"";
    shown.append(reinterpret_cast<const char*>(text), 7).append("\" and spaces");
    d.Call("KR_Config_TextRun_Get", t2, t2 == 1 ? shown : "");
    // A height of 60 is not a multiple of 8 (7 rows make 56, 8 make 64), so the value read back
    // into p[3] shows what the reader made of it.
    d.Call("KR_Config_FormRun_Set(height 60)", KR_Config_FormRun_Set(id, 0, 0, 128, 60, 1, 0));
    const int f2 = KR_Config_FormRun_Get(id, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
    char height[48];
    std::snprintf(height, sizeof height, "height %d (whole 8-pixel rows)", p[3]);
    d.Call("KR_Config_FormRun_Get", f2, height);
    // 16 x 8 pixels at one bit each are 16 bytes, which ties this array to the length in the write
    // and to the 16 and 8 in the call that shows it from the same address.
    const unsigned char logo[16] = {0x18, 0x3C, 0x7E, 0xFF, 0xFF, 0x7E, 0x3C, 0x18,
                                    0x18, 0x3C, 0x7E, 0xFF, 0xFF, 0x7E, 0x3C, 0x18};
    d.Call("KR_WriteFlash(0x1000, 16 bytes)", KR_WriteFlash(id, 0x00001000, 16, logo));
    d.Call("KR_ShowImageFromFlash(0x1000)", KR_ShowImageFromFlash(id, 0, 0, 16, 8, 0, 0x00001000));
    d.Call("KR_ShowText(\"Hello, card\")", KR_ShowText(id, 0, 16, 0, 11, "Hello, card"));
    d.Call("KR_ControlLCDBackLight(1, 0)", KR_ControlLCDBackLight(id, 1, 0));
    // This looks into the simulator's own state instead of asking through an export, so it shows
    // what the KR_ShowText call above left on the display.
    const auto& lcd = d.reader.State<sim::LcdDisplay>();
    d.Note("the simulator's display shows \"" +
           std::string(lcd.shownText.begin(), lcd.shownText.end()) + "\"");
    return 0;
}

const DemoRegistrar kDemoLcd({25, "LCD reader: clock, texts, form, flash image", DemoLcd});

}  // namespace
}  // namespace kr::tool
