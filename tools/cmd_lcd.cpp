// `kreader lcd ...`: the LCD display reader's clock, texts, images and flash.
#include <cstdio>
#include <string>
#include <vector>

#include "kreader.h"
#include "lcd.h"
#include "tool.h"

namespace kr::tool {
namespace {

using Bytes = std::vector<unsigned char>;

int Failed(const char* what, int rc) {
    return Error(std::string(what) + " failed (" + std::to_string(rc) + ")");
}

const char* kUsage =
    "usage: lcd clock [HEX8]\n"
    "       lcd text show|poweron|run [TEXT]   (poweron/run without TEXT: print it)\n"
    "       lcd image show|poweron|run WIDTH HEIGHT HEX\n"
    "       lcd flash read ADDR LEN | lcd flash write ADDR HEX\n"
    "       lcd backlight P1 P2 | lcd clear LINE";

int Usage() { return Error(kUsage); }

int Clock(int id, const std::vector<std::string>& a) {
    if (a.empty()) {
        unsigned char clock[8];
        const int rc = KR_Config_Clock_Get(id, clock);
        if (rc != 1) return Failed("clock", rc);
        std::printf("%s\n", Hex(clock, 8).c_str());
        return 0;
    }
    Bytes clock;
    if (a.size() != 1 || !ParseHex(a[0], clock) || clock.size() != 8) return Usage();
    const int rc = KR_Config_Clock_Set(id, clock.data());
    return rc == 1 ? 0 : Failed("clock", rc);
}

int Text(int id, const std::vector<std::string>& a) {
    if (a.empty() || a.size() > 2) return Usage();
    const std::string& which = a[0];
    if (a.size() == 1 && (which == "poweron" || which == "run")) {
        unsigned char text[64];
        const int rc = which == "poweron" ? KR_Config_TextPowerOn_Get(id, 0, text)
                                          : KR_Config_TextRun_Get(id, 0, text);
        if (rc != 1) return Failed("text", rc);
        std::printf("\"%.64s\"\n", reinterpret_cast<const char*>(text));
        return 0;
    }
    if (a.size() != 2) return Usage();
    const std::string& t = a[1];
    const int n = static_cast<int>(t.size());
    int rc;
    if (which == "show")
        rc = KR_ShowText(id, 0, 0, 0, n, t.c_str());
    else if (which == "poweron")
        rc = KR_Config_TextPowerOn_Set(id, n, t.c_str());
    else if (which == "run")
        rc = KR_Config_TextRun_Set(id, n, t.c_str());
    else
        return Usage();
    return rc == 1 ? 0 : Failed("text", rc);
}

int Image(int id, const std::vector<std::string>& a) {
    long w = 0, h = 0;
    Bytes image;
    if (a.size() != 4 || !ParseNumber(a[1], w) || !ParseNumber(a[2], h) || !ParseHex(a[3], image)) {
        return Usage();
    }
    // Sizes out of range go to the library, which refuses them.
    const bool inRange = w >= 0 && w <= 128 && h >= 0 && h <= 64;
    if (inRange && image.size() < static_cast<size_t>(w * h / 8)) {
        return Error("the image needs WIDTH x HEIGHT / 8 bytes");
    }
    const int W = static_cast<int>(w), H = static_cast<int>(h);
    int rc;
    if (a[0] == "show")
        rc = KR_ShowImage(id, 0, 0, 0, W, H, image.data());
    else if (a[0] == "poweron")
        rc = KR_Config_ImagePowerOn_Set(id, W, H, image.data());
    else if (a[0] == "run")
        rc = KR_Config_ImageRun_Set(id, W, H, image.data());
    else
        return Usage();
    if (rc == -2) return Error("images are at most 128 x 64 pixels");
    return rc == 1 ? 0 : Failed("image", rc);
}

int Flash(int id, const std::vector<std::string>& a) {
    long address = 0, length = 0;
    Bytes data;
    if (a.size() == 3 && a[0] == "read" && ParseNumber(a[1], address) &&
        ParseNumber(a[2], length)) {
        unsigned char out[1024];
        int n = 0;
        const int rc =
            KR_ReadFlash(id, static_cast<int>(address), static_cast<int>(length), &n, out);
        if (rc != 1) return Failed("flash read", rc);
        std::printf("%s\n", Hex(out, n).c_str());
        return 0;
    }
    if (a.size() == 3 && a[0] == "write" && ParseNumber(a[1], address) && ParseHex(a[2], data)) {
        const int rc = KR_WriteFlash(id, static_cast<int>(address), static_cast<int>(data.size()),
                                     data.data());
        return rc == 1 ? 0 : Failed("flash write", rc);
    }
    return Usage();
}

int Lcd(Context& c) {
    if (c.args.empty()) return Usage();
    const std::string what = c.args[0];
    const std::vector<std::string> rest(c.args.begin() + 1, c.args.end());
    const int id = c.link.readerId;
    long p1 = 0, p2 = 0;
    if (what == "clock") return Clock(id, rest);
    if (what == "text") return Text(id, rest);
    if (what == "image") return Image(id, rest);
    if (what == "flash") return Flash(id, rest);
    if (what == "backlight" && rest.size() == 2 && ParseNumber(rest[0], p1) &&
        ParseNumber(rest[1], p2)) {
        const int rc = KR_ControlLCDBackLight(id, static_cast<int>(p1), static_cast<int>(p2));
        return rc == 1 ? 0 : Failed("backlight", rc);
    }
    if (what == "clear" && rest.size() == 1 && ParseNumber(rest[0], p1)) {
        const int rc = KR_ClearLCDByLine(id, static_cast<int>(p1));
        return rc == 1 ? 0 : Failed("clear", rc);
    }
    return Usage();
}

const CommandRegistrar kLcd({"lcd", "lcd clock|text|image|flash|backlight|clear ...",
                             "drive an LCD reader (see 'kreader lcd' for the forms)", true, Lcd});

int DemoLcd(DemoContext& d) {
    const int id = d.readerId;
    const unsigned char clock[8] = {0x26, 0x12, 0x22, 0x18, 0x00, 0x00, 0x02, 0x00};
    unsigned char back[8] = {}, text[64] = {}, p[6] = {};
    const int c1 = KR_Config_Clock_Set(id, clock);
    const int c2 = KR_Config_Clock_Get(id, back);
    const int t1 = KR_Config_TextRun_Set(id, 7, "Welcome");
    const int t2 = KR_Config_TextRun_Get(id, 0, text);
    const int f1 = KR_Config_FormRun_Set(id, 0, 0, 128, 60, 1, 0);
    const int f2 = KR_Config_FormRun_Get(id, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
    const unsigned char logo[16] = {0x18, 0x3C, 0x7E, 0xFF, 0xFF, 0x7E, 0x3C, 0x18,
                                    0x18, 0x3C, 0x7E, 0xFF, 0xFF, 0x7E, 0x3C, 0x18};
    const int w = KR_WriteFlash(id, 0x00001000, 16, logo);
    const int s1 = KR_ShowImageFromFlash(id, 0, 0, 16, 8, 0, 0x00001000);
    const int s2 = KR_ShowText(id, 0, 16, 0, 11, "Hello, card");
    const int bl = KR_ControlLCDBackLight(id, 1, 0);
    if (c1 != 1 || c2 != 1 || t1 != 1 || t2 != 1 || f1 != 1 || f2 != 1 || w != 1 || s1 != 1 ||
        s2 != 1 || bl != 1) {
        return 1;
    }
    const auto& lcd = d.reader.State<sim::LcdDisplay>();
    std::printf("   clock %s; run text \"%.7s\"; form height 60 reads back as %d\n",
                Hex(back, 8).c_str(), reinterpret_cast<const char*>(text), p[3]);
    std::printf(
        "   drew \"%.*s\" and a flash image (%s)\n", static_cast<int>(lcd.shownText.size()),
        reinterpret_cast<const char*>(lcd.shownText.data()),
        Hex(lcd.shownFromFlash.data(), static_cast<int>(lcd.shownFromFlash.size())).c_str());
    return 0;
}

const DemoRegistrar kDemoLcd({25, "LCD reader: clock, texts, form, flash image", DemoLcd});

}  // namespace
}  // namespace kr::tool
