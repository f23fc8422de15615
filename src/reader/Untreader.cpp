// SPDX-License-Identifier: MIT
#include "reader/Untreader.h"

#include <cstring>
#include <iterator>

#include "link/Untfunction.h"
#include "link/errors.h"
#include "link/subcommand.h"

namespace kr {
namespace {

namespace cmd {
constexpr uint8_t kLineSpeed = 0x01;
constexpr uint8_t kSetAddress = 0x02;
constexpr uint8_t kGetVersion = 0x04;
constexpr uint8_t kGetSerial = 0x05;
constexpr uint8_t kBuzzer = 0x06;
constexpr uint8_t kLed = 0x07;
constexpr uint8_t kReaderNo = 0x08;
constexpr uint8_t kLedDisplay = 0x09;
constexpr uint8_t kInput = 0x0A;
constexpr uint8_t kParam = 0x0F;
constexpr uint8_t kSearchMode = 0x20;
constexpr uint8_t kAntenna = 0x21;
constexpr uint8_t kReadMemory = 0xB1;
constexpr uint8_t kWriteMemory = 0xB2;
constexpr uint8_t kReaderConfig = 0xC3;
constexpr uint8_t kPlcRead = 0xF7;
constexpr uint8_t kPlcWrite = 0xF8;
constexpr uint8_t kTunnel = 0xFB;
constexpr uint8_t kModule433 = 0xFC;
constexpr uint8_t kLfCard = 0xFD;
constexpr uint8_t kHfAntenna = 0xFE;
}  // namespace cmd

// Command 0xC3 is shared with the LCD functions, whose sub-codes end at 0x2D; this one lies beyond
// them.
constexpr uint8_t kSubUsbConfig = 0x30;
constexpr uint8_t kUsbConfigAccepted = 0x00;  // first data byte of an accepted configuration
constexpr uint8_t kModuleRead = 0x00;
constexpr uint8_t kModuleWrite = 0x01;
constexpr size_t kModuleParams = 8;
constexpr size_t kReaderNoSize = 8;
constexpr int kLedPositions = 8;
// Twice kLedPositions, because eight characters each followed by a dot make 16 bytes yet fill only
// eight positions.
constexpr size_t kLedTextMax = 16;

constexpr int kWait = 1;  // x 100 ms
constexpr int kSetAddressWait = 3;
constexpr int kGetParamWait = 5;

using CommandPayload = Payload<100>;

// The index, not the rate, goes to the reader, so the order of the entries must not change: 9600
// is sent as 1, 115200 as 7.
constexpr int kBaudTable[] = {4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};
constexpr int kDefaultBaudIndex = 3;  // 19200 bit/s, asked for when the rate is not in the table

// A caller's length as a byte count; a negative one can never fit a payload.
size_t Count(int n) { return n < 0 ? SIZE_MAX : static_cast<size_t>(n); }

// 1 on status 0; -1 on a refusal as on any failure. Payloads that did not fit are not sent.
template <size_t N>
int OkOrFailure(uint8_t command, int readerId, const Payload<N>& p, int timeout = kWait) {
    // Lengths that Count has turned into SIZE_MAX are caught here, so callers may append without
    // testing.
    if (!p) return RefuseCall(kArgumentsDoNotFit);
    return CommandExchange(command, readerId, p, timeout).ok() ? kOk : kLinkFailure;
}

// Status 0: every reply data byte to out and the count to *outLength (when the export has one);
// 1.
int HandBack(const Exchange& x, const Out& out, int* outLength) {
    if (!x.ok() || !out.Put(x.data, static_cast<size_t>(x.length))) return kLinkFailure;
    if (outLength) *outLength = x.length;
    return kOk;
}

// A 16-bit value in the first two data bytes; 0 when the reader refused.
int WordQuery(uint8_t command, int readerId) {
    const Exchange x = CommandExchange(command, readerId, kWait);
    // Tested before ok(), which is false for a refusal too and would turn it into -1. A value of 0
    // from the reader looks the same to the caller.
    if (x.outcome == Exchange::Outcome::Refused) return 0;
    if (!x.ok()) return kLinkFailure;
    ReplyReader d = x.reader();
    if (!d.need(2)) return kLinkFailure;
    // High byte first: 0x12 0x34 gives 0x1234, or 4660.
    return d.be16();
}

// The reply's data length; the data go to out on status 0 only.
int LengthQuery(uint8_t command, int readerId, const Out& out) {
    if (NullOutput(out)) return kLinkFailure;
    const Exchange x = CommandExchange(command, readerId, kWait);
    if (x.outcome == Exchange::Outcome::Refused) return x.length;
    if (!x.ok() || !out.Put(x.data, static_cast<size_t>(x.length))) return kLinkFailure;
    return x.length;
}

// Positions the first `length` characters of an LED display text occupy: a '.' right after a
// character other than '.' shares that character's position.
int LedDisplayPositions(const char* text, int length) {
    int positions = 0;
    for (int i = 0; i < length; ++i) {
        // "1.2" takes 2 positions; "1..2" takes 3, because the second dot follows a dot; a leading
        // dot takes one of its own.
        const bool shares = text[i] == '.' && i > 0 && text[i - 1] != '.';
        if (!shares) ++positions;
    }
    return positions;
}

}  // namespace

int ComNewBound(int readerId, int baud) {
    int index = kDefaultBaudIndex;
    for (int i = 0; i < static_cast<int>(std::size(kBaudTable)); ++i) {
        if (kBaudTable[i] == baud) {
            index = i;
            break;
        }
    }
    Payload<1> p;
    p.u8(index);
    // The frame is addressed to 0x0000 whatever the ReaderID; the reply is awaited from ReaderID.
    const Exchange x = CommandExchangeRouted(cmd::kLineSpeed, 0, readerId, p.data(), p.size(),
                                             /*timeout*/ 1);
    if (!x.answered()) return kLinkFailure;
    return x.status;
}

int SetReaderID(int readerId, int address) {
    CommandPayload p;
    // The request still goes to the old number; the new one travels as data, high byte first.
    p.be16(address);
    // The reader's status is not looked at: any valid reply counts.
    return CommandExchange(cmd::kSetAddress, readerId, p, kSetAddressWait).answered()
               ? kOk
               : kLinkFailure;
}

int GetReaderID(int readerId) { return WordQuery(kGetAddress, readerId); }
int GetReaderVersion(int readerId) { return WordQuery(cmd::kGetVersion, readerId); }
int GetReaderSerial(int readerId, Out serial) {
    return LengthQuery(cmd::kGetSerial, readerId, serial);
}
int GetReaderNo(int readerId, Out number) { return LengthQuery(cmd::kReaderNo, readerId, number); }

int SetReaderNo(int readerId, const uint8_t* number) {
    CommandPayload p;
    p.bytes(number, kReaderNoSize);
    // Eight bytes fit easily, so a payload that fails here had no number to copy.
    if (!p) return RefuseCall("no reader number given");
    const Exchange x = CommandExchange(cmd::kReaderNo, readerId, p, kWait);
    // A refusal gives the reply's data length, as in LengthQuery, instead of -1.
    if (x.outcome == Exchange::Outcome::Refused) return x.length;
    return x.ok() ? kOk : kLinkFailure;
}

int Buzzer(int readerId, int v1, int v2, int v3) {
    CommandPayload p;
    p.u8(v1).u8(v2).u8(v3);
    return OkOrFailure(cmd::kBuzzer, readerId, p);
}

int Led(int readerId, int v1, int v2, int v3, int v4, int v5) {
    CommandPayload p;
    p.u8(v1).u8(v2).u8(v3).u8(v4).u8(v5);
    return OkOrFailure(cmd::kLed, readerId, p);
}

int LEDDisplay(int readerId, int alignment, const char* text) {
    if (text == nullptr) return RefuseCall("no text given");
    // Stops at 16 characters, so a longer text is cut and nothing past them is read.
    const int length = static_cast<int>(strnlen(text, kLedTextMax));
    // Right (3) or centred (2) texts are moved by leading zero bytes; a text wider than the
    // display gets none.
    const int spare = kLedPositions - LedDisplayPositions(text, length);
    int zeros = 0;
    // For "12.5", 4 characters on 3 positions, spare is 5: centring puts 2 zeros in front, right
    // alignment 5. Other alignment values add none.
    if (spare > 0 && alignment == 2) zeros = spare / 2;
    if (spare > 0 && alignment == 3) zeros = spare;
    CommandPayload p;
    // The count covers the zeros as well as the text: 6 for "12.5" centred.
    p.u8(zeros + length)
        .fill(static_cast<size_t>(zeros), 0x00)
        .bytes(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length));
    return OkOrFailure(cmd::kLedDisplay, readerId, p);
}

int AntennaStatus(int readerId, int on) {
    CommandPayload p;
    // Only the low byte decides: 0x101 switches on, 0x100 off.
    p.u8(Lo8(on) != 0 ? 0x01 : 0x00);
    const Exchange x = CommandExchange(cmd::kAntenna, readerId, p, kWait);
    // Silence gets its own code before a refusal and the other failures are merged into -1.
    if (x.outcome == Exchange::Outcome::NoReply) return kNoReply;
    return x.ok() ? kOk : kLinkFailure;
}

int SearchCardMode(int readerId, int mode) {
    CommandPayload p;
    p.u8(mode);
    return OkOrFailure(cmd::kSearchMode, readerId, p);
}

int SearchCardModeEx(int readerId, int mode, int parameter) {
    CommandPayload p;
    p.u8(mode).u8(parameter);
    return OkOrFailure(cmd::kSearchMode, readerId, p);
}

int HFSelectAntenna(int readerId, int antenna) {
    CommandPayload p;
    p.u8(antenna);
    return OkOrFailure(cmd::kHfAntenna, readerId, p);
}

int LFCardReadID(int readerId, Out id) {
    if (NullOutput(id)) return kLinkFailure;
    const Exchange x = CommandExchange(cmd::kLfCard, readerId, kWait);
    return HandBack(x, id, nullptr) == kOk ? x.length : kLinkFailure;
}

int WriteReaderMemory(int readerId, int address, int length, const uint8_t* data) {
    CommandPayload p;
    // Six bytes precede the data, leaving 94 of the payload's 100. A negative length becomes
    // SIZE_MAX in Count and is refused before sending.
    p.u8(0x00).u8(0x00).be16(address).be16(length).bytes(data, Count(length));
    return OkOrFailure(cmd::kWriteMemory, readerId, p);
}

int ReadReaderMemory(int readerId, int address, int length, Out data) {
    if (NullOutput(data)) return kLinkFailure;
    CommandPayload p;
    p.u8(0x00).u8(0x00).be16(address).be16(length);
    return HandBack(CommandExchange(cmd::kReadMemory, readerId, p, kWait), data, nullptr);
}

int SetParam(int readerId, int selector, int length, const uint8_t* data) {
    CommandPayload p;
    p.u8(selector).bytes(data, Count(length));
    return OkOrFailure(cmd::kParam, readerId, p);
}

int GetParam(int readerId, int selector, int length, const uint8_t* data, int* outLength, Out out) {
    if (NullOutput(outLength, out)) return kLinkFailure;
    CommandPayload p;
    p.u8(selector).bytes(data, Count(length));
    if (!p) return RefuseCall(kArgumentsDoNotFit);
    return HandBack(CommandExchange(cmd::kParam, readerId, p, kGetParamWait), out, outLength);
}

int Set433ModuleParam(int readerId, const uint8_t* params) {
    CommandPayload p;
    p.u8(kModuleWrite).bytes(params, kModuleParams);
    return OkOrFailure(cmd::kModule433, readerId, p);
}

int Get433ModuleParam(int readerId, Out params) {
    if (NullOutput(params)) return kLinkFailure;
    CommandPayload p;
    p.u8(kModuleRead);
    const Exchange x = CommandExchange(cmd::kModule433, readerId, p, kWait);
    if (!x.ok()) return kLinkFailure;
    ReplyReader d = x.reader();
    return d.copy(params, kModuleParams) ? kOk : kLinkFailure;
}

int SendCMD(int readerId, int command, int timeout, int length, const uint8_t* data, int* outLength,
            Out out) {
    if (NullOutput(outLength, out)) return kLinkFailure;
    CommandPayload p;
    p.u8(command).u8(timeout).bytes(data, Count(length));
    if (!p) return RefuseCall(kArgumentsDoNotFit);
    // The reader gets the low byte of the timeout; the library waits the whole value.
    return HandBack(CommandExchange(cmd::kTunnel, readerId, p, timeout), out, outLength);
}

int GetIOValue(int readerId, int input) {
    CommandPayload p;
    p.u8(input);
    const Exchange x = CommandExchange(cmd::kInput, readerId, p, kWait);
    // 0 is also a possible input value, so the caller cannot tell a refusal from it.
    if (x.outcome == Exchange::Outcome::Refused) return 0;
    if (!x.ok()) return kLinkFailure;
    ReplyReader d = x.reader();
    if (!d.need(1)) return kLinkFailure;
    return d.u8();
}

int GetDataFromPLC(int readerId, int* outLength, Out out) {
    if (NullOutput(outLength, out)) return kLinkFailure;
    return HandBack(CommandExchange(cmd::kPlcRead, readerId, kWait), out, outLength);
}

int SetDataToPLC(int readerId, int length, const uint8_t* data) {
    CommandPayload p;
    p.bytes(data, Count(length));
    return OkOrFailure(cmd::kPlcWrite, readerId, p);
}

int SetConfigActiveUSB(int readerId, int length, const uint8_t* data) {
    SubPayload<100> p(kSubUsbConfig);
    p.bytes(data, Count(length));
    // Status 0 alone is not enough: the first data byte must also be kUsbConfigAccepted.
    return SubcommandExchangeExpecting(cmd::kReaderConfig, readerId, p, kUsbConfigAccepted, kWait)
        .result();
}

int GetConfigActiveUSB(int readerId, int* outLength, Out out) {
    if (NullOutput(outLength, out)) return kLinkFailure;
    const SubPayload<100> p(kSubUsbConfig);
    const SubReply r = SubcommandExchange(cmd::kReaderConfig, readerId, p, kWait);
    if (r.ok()) {
        if (!r.answer().copy(out, static_cast<size_t>(r.answerLength()))) return kLinkFailure;
        *outLength = r.answerLength();
    }
    return r.result();
}

}  // namespace kr
