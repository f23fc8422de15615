// SPDX-License-Identifier: MIT
#include "card_fmcos.h"

#include <algorithm>
#include <cstring>

#include "../src/crypto/Des3.h"

namespace kr::sim::fmcos {

namespace {

// The card's cipher is the library's own DES code, compiled into the simulator.
void TripleDes(bool decrypt, const uint8_t key16[16], const uint8_t in[8], uint8_t out[8]) {
    kr::Des3(decrypt ? 1 : 0, key16, in, out);
}

}  // namespace

namespace sw {
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kEndOfFile = 0x6282;
constexpr uint16_t kSelectedBlocked = 0x6283;
constexpr uint16_t kAuthFailed = 0x6300;
constexpr uint16_t kPinWrong = 0x63C0;  // | tries left
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kNotRecordFile = 0x6981;
constexpr uint16_t kSecurity = 0x6982;
constexpr uint16_t kPinBlocked = 0x6983;
constexpr uint16_t kConditions = 0x6985;
constexpr uint16_t kNoEf = 0x6986;
constexpr uint16_t kSmWrong = 0x6988;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kBlocked = 0x6A81;
constexpr uint16_t kFileNotFound = 0x6A82;
constexpr uint16_t kRecordNotFound = 0x6A83;
constexpr uint16_t kNoSpace = 0x6A84;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kKeyNotFound = 0x6A88;
constexpr uint16_t kFileExists = 0x6A89;
constexpr uint16_t kBadOffset = 0x6B00;
constexpr uint16_t kInsUnknown = 0x6D00;
constexpr uint16_t kClaUnknown = 0x6E00;
constexpr uint16_t kMacWrong = 0x9302;
constexpr uint16_t kNoFunds = 0x9401;
constexpr uint16_t kKeyIndex = 0x9403;
constexpr uint16_t kNoProof = 0x9406;
}  // namespace sw

namespace {

constexpr uint16_t kLogFile = 0x0018;
// Counter 2, overdraw 3, amount 4, type 1, terminal 6, date 4 and time 3 bytes: the row that Log
// builds.
constexpr size_t kLogRecord = 23;
constexpr int kPinTries = 3;
constexpr int64_t kMaxBalance = 0x7FFFFFFF;
const Bytes kMfName{'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};
const Bytes kPurseName{0xA0, 0x00, 0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};

// Appends the low n bytes of v, high byte first, and drops what lies above them: 0x1234 with n = 3
// gives 00 12 34.
void Be(Bytes& out, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Holds up to 4 bytes. The caller must have checked that n bytes are there.
uint32_t ReadBe(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}
Bytes Cat(Bytes a, const uint8_t* p, size_t n) {
    a.insert(a.end(), p, p + n);
    return a;
}
Bytes Cat(Bytes a, const Bytes& b) { return Cat(std::move(a), b.data(), b.size()); }
std::string HexText(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

}  // namespace

// A CBC-MAC: each padded block is XORed into the chain, which is then enciphered, and the first 4
// bytes of the last result are the MAC. Padding is added even to full blocks, so 8 bytes of data
// become 16, and 5 bytes gain 80 00 00.
std::array<uint8_t, 4> Mac(const uint8_t key[16], const uint8_t iv[8], const Bytes& data) {
    Bytes padded = data;
    padded.push_back(0x80);
    while (padded.size() % 8) padded.push_back(0x00);
    uint8_t chain[8];
    std::memcpy(chain, iv, 8);
    for (size_t at = 0; at < padded.size(); at += 8) {
        for (int i = 0; i < 8; ++i) chain[i] ^= padded[at + static_cast<size_t>(i)];
        // Input and output are the same buffer, so kr::Des3 has to work in place.
        TripleDes(false, key, chain, chain);
    }
    return {chain[0], chain[1], chain[2], chain[3]};
}

// One parsed APDU. An le of -1 means no Le byte was sent, which differs from an Le of 0; hasLc
// tells an empty data field from an absent one; ok turns false when Lc does not match the length
// received.
struct FmCosApplication::Cmd {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    bool hasLc = false;
    int le = -1;
    bool ok = true;
};

namespace {

FmCosApplication::File Ef(uint16_t fid, uint16_t parent, size_t size,
                          FmCosApplication::Access write) {
    FmCosApplication::File f;
    f.fid = fid;
    f.parent = parent;
    // The short identifier is the low 5 bits of the file identifier: 0x0015 answers to SFI 0x15.
    f.sfi = fid & 0x1F;
    f.data.assign(size, 0x00);
    f.write = write;
    return f;
}

FmCosApplication::File RecordEf(uint16_t fid, uint16_t parent, size_t count, size_t size,
                                FmCosApplication::Access write, bool cyclic) {
    // The byte content stays empty because a record file keeps its content in rows. The size given
    // is the longest row allowed, and rows may be shorter.
    FmCosApplication::File f = Ef(fid, parent, 0, write);
    f.records = true;
    f.maxRecords = count;
    f.recordSize = size;
    f.cyclic = cyclic;
    return f;
}

FmCosApplication::File Df(uint16_t fid, uint16_t parent, Bytes name) {
    FmCosApplication::File f;
    f.fid = fid;
    f.parent = parent;
    f.df = true;
    f.name = std::move(name);
    return f;
}

}  // namespace

FmCosApplication::FmCosApplication(std::optional<Bytes> key, Bytes pin, uint32_t balance)
    : pin_(std::move(pin)) {
    using A = Access;
    // The MF is its own parent, so a walk up the tree has to stop at kMf explicitly.
    files_[kMf] = Df(kMf, kMf, kMfName);
    files_[0x0005] = Ef(0x0005, kMf, 16, A::Free);
    files_[kPurseDf] = Df(kPurseDf, kMf, kPurseName);
    File issuer = Ef(0x0015, kPurseDf, 30, A::Auth);
    const char* text = "FMCOS MODEL ISSUER";
    // The 18 characters fill the front of the 30 byte file and the rest stays zero.
    std::copy(text, text + std::strlen(text), issuer.data.begin());
    files_[0x0015] = issuer;
    files_[0x0016] = Ef(0x0016, kPurseDf, 40, A::Pin);
    File notes = RecordEf(0x0001, kPurseDf, 5, 16, A::Pin, false);
    notes.rows.push_back(Bytes{'R', 'E', 'C', 'O', 'R', 'D', ' ', '1'});
    files_[0x0001] = notes;
    // Access::Never makes WriteRecord refuse this file; rows get in through Log, which does not
    // ask Allowed.
    File log = RecordEf(kLogFile, kPurseDf, 10, kLogRecord, A::Never, true);
    files_[kLogFile] = log;
    // Without a key the key file stays empty. MacOk then accepts whatever MAC is sent, and
    // WriteKey, CreateFile and EraseDf ask for no authentication.
    if (key) {
        keys_[kExternalKey] = *key;
        keys_[kPurseKeyIndex] = *key;
    }
    // purses_[1] is the purse that P2 0x02 names. The deposit, P2 0x01, is purses_[0].
    purses_[1].balance = balance;
}

// Ends the session state: selection, PIN and authentication results, challenge and started
// transaction. Files, keys, balances, the PIN try counter, both block flags and the stored proofs
// stay as they are.
void FmCosApplication::Reset() {
    currentDf_ = kMf;
    currentEf_ = 0;
    pinOk_ = false;
    authenticated_ = false;
    challenge_.clear();
    pending_ = {};
}

const FmCosApplication::File* FmCosApplication::Find(uint16_t fid) const {
    auto it = files_.find(fid);
    return it == files_.end() ? nullptr : &it->second;
}

FmCosApplication::File* FmCosApplication::FindFile(uint16_t fid) {
    auto it = files_.find(fid);
    return it == files_.end() ? nullptr : &it->second;
}

FmCosApplication::File* FmCosApplication::BySfi(uint8_t sfi) {
    // Looks at EFs directly in the current DF. The map runs in order of file identifier, so when
    // two share an SFI, as 0x0001 and 0x0021 do, the lower one is found.
    for (auto& [fid, f] : files_)
        if (!f.df && f.parent == currentDf_ && f.sfi == sfi) return &f;
    return nullptr;
}

// The EF a read or write names: by SFI (it becomes the current EF) or the current EF.
FmCosApplication::File* FmCosApplication::TargetEf(bool sfiForm, uint8_t sfi) {
    File* f = sfiForm ? BySfi(sfi) : (currentEf_ ? FindFile(currentEf_) : nullptr);
    // The current EF changes before the caller checks the file type or access rights, so a refused
    // read or write still leaves this file selected.
    if (f) currentEf_ = f->fid;
    return f;
}

bool FmCosApplication::Allowed(Access a) const {
    switch (a) {
        case Access::Free:
            return true;
        case Access::Pin:
            return pinOk_;
        case Access::Auth:
            return authenticated_;
        case Access::Never:
            return false;
    }
    return false;
}

const uint8_t* FmCosApplication::Key(uint8_t id) const {
    auto it = keys_.find(id);
    return it == keys_.end() ? nullptr : it->second.data();
}

Bytes FmCosApplication::ChallengeIv() const {
    // A 4 byte challenge is filled up with four zero bytes. An empty one would give an all-zero
    // vector, so callers refuse an empty challenge first.
    Bytes iv = challenge_;
    iv.resize(8, 0x00);
    return iv;
}

bool FmCosApplication::MacOk(uint8_t keyId, const uint8_t* iv, const Bytes& covered,
                             const uint8_t* mac) const {
    // With an empty key file the MAC is not compared. Once a key exists, a missing keyId fails the
    // check instead. The caller must supply 4 readable bytes at mac.
    if (keys_.empty()) return true;
    const uint8_t* key = Key(keyId);
    if (!key) return false;
    const auto m = Mac(key, iv, covered);
    return std::equal(m.begin(), m.end(), mac);
}

Bytes FmCosApplication::CardMac(uint8_t keyId, const uint8_t* iv, const Bytes& covered) const {
    const uint8_t* key = Key(keyId);
    // Four zero bytes stand in for the MAC, so answers keep their length on a card without this
    // key.
    if (!key) return Bytes(4, 0x00);
    const auto m = Mac(key, iv, covered);
    return Bytes(m.begin(), m.end());
}

Bytes FmCosApplication::Process(const Bytes& apdu) {
    Cmd c;
    if (apdu.size() < 4) return StatusWord(sw::kWrongLength);
    c.cla = apdu[0];
    c.ins = apdu[1];
    c.p1 = apdu[2];
    c.p2 = apdu[3];
    // Five bytes are a header with Le and no data. With more, the fifth byte is Lc: 00 A4 00 00 02
    // 3F 00 has 5 + 2 bytes and no Le, and one more byte at the end would be Le.
    if (apdu.size() == 5) {
        c.le = apdu[4];
    } else if (apdu.size() > 5) {
        const size_t lc = apdu[4];
        c.hasLc = true;
        if (apdu.size() == 5 + lc || apdu.size() == 6 + lc) {
            c.data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
            if (apdu.size() == 6 + lc) c.le = apdu.back();
        } else {
            c.ok = false;
        }
    }
    if (!c.ok) return StatusWord(sw::kWrongLength);
    Bytes out;
    const uint16_t status = Dispatch(c, out);
    // Data goes out with success and with the two warnings, end of file and selected but blocked.
    // Other statuses drop whatever a handler had already put in out.
    if (status != sw::kOk && status != sw::kEndOfFile && status != sw::kSelectedBlocked)
        out.clear();
    const Bytes s = StatusWord(status);
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

uint16_t FmCosApplication::Dispatch(const Cmd& c, Bytes& out) {
    // Comes before everything else, so the unblock command 0x18 does not get through either, and
    // Reset leaves the flag set.
    if (cardBlocked_) return sw::kBlocked;
    // 0x5E with CLA 0x80 lies just outside this range and is handled below as a PIN command, which
    // also works outside the purse DF.
    const bool purseCommand = c.cla == 0x80 && c.ins >= 0x50 && c.ins <= 0x5C;
    // A blocked purse still takes SELECT, GET CHALLENGE and the unblock command. The challenge has
    // to stay reachable because the MAC of the unblock command is computed from it.
    if (appBlocked_ && InPurse() && c.ins != 0xA4 && c.ins != 0x84 && c.ins != 0x18)
        return sw::kBlocked;
    if (purseCommand) {
        if (!InPurse()) return sw::kConditions;
        switch (c.ins) {
            case 0x50:
                return Initialize(c, out);
            case 0x52:
            case 0x54:
                return Complete(c, out);
            case 0x58:
                return UpdateOverdraw(c, out);
            case 0x5A:
                return TransactionProof(c, out);
            case 0x5C:
                return Balance(c, out);
            default:
                return sw::kInsUnknown;
        }
    }
    const uint8_t cla = c.cla;
    switch (c.ins) {
        case 0xA4:
            return cla == 0x00 ? Select(c, out) : sw::kClaUnknown;
        case 0xB0:
            if (cla != 0x00 && cla != 0x04) return sw::kClaUnknown;
            return ReadBinary(c, out, cla == 0x04);
        case 0xD6:
            return cla == 0x00 ? UpdateBinary(c) : sw::kClaUnknown;
        case 0xB2:
            return cla == 0x00 ? ReadRecord(c, out) : sw::kClaUnknown;
        case 0xDC:
        case 0xE2:
            return cla == 0x00 ? WriteRecord(c, c.ins == 0xE2) : sw::kClaUnknown;
        case 0x20:
            return cla == 0x00 ? Verify(c) : sw::kClaUnknown;
        case 0x82:
            return cla == 0x00 ? ExternalAuthenticate(c) : sw::kClaUnknown;
        case 0x88:
            return cla == 0x00 ? InternalAuthenticate(c, out) : sw::kClaUnknown;
        case 0x84:
            return cla == 0x00 ? GetChallenge(c, out) : sw::kClaUnknown;
        case 0xD4:
            return cla == 0x80 ? WriteKey(c) : sw::kClaUnknown;
        case 0xE0:
            return cla == 0x80 ? CreateFile(c) : sw::kClaUnknown;
        case 0x0E:
            return cla == 0x80 ? EraseDf() : sw::kClaUnknown;
        case 0x5E:
            if (cla != 0x80) return sw::kClaUnknown;
            // P1 0x01 changes the PIN by giving the old one. P1 0x00 sets a new one under a MAC,
            // with no need to know the old.
            return c.p1 == 0x01 ? ChangePin(c) : c.p1 == 0x00 ? Management(c) : sw::kWrongP1P2;
        case 0x16:
        case 0x18:
        case 0x1E:
        case 0x24:
            return cla == 0x84 ? Management(c) : sw::kClaUnknown;
        default:
            return sw::kInsUnknown;
    }
}

uint16_t FmCosApplication::Select(const Cmd& c, Bytes& out) {
    const File* found = nullptr;
    if (c.p1 == 0x00) {
        if (c.data.size() != 2) return sw::kWrongLength;
        // Selection by identifier is relative to the current DF, so a file deeper down needs its
        // DF selected first.
        const uint16_t fid = static_cast<uint16_t>(ReadBe(c.data.data(), 2));
        const File* f = Find(fid);
        const File* df = Find(currentDf_);
        // The MF, the current DF, its parent and its children.
        if (f && (fid == kMf || fid == currentDf_ || f->parent == currentDf_ ||
                  (df && fid == df->parent)))
            found = f;
    } else if (c.p1 == 0x04) {
        // Selection by name searches the whole card and needs the full name. If two DFs share a
        // name, the one with the higher file identifier is chosen, because the loop does not stop
        // at a match.
        for (const auto& [fid, f] : files_)
            if (f.df && !f.name.empty() && f.name == c.data) found = &f;
    } else {
        return sw::kWrongP1P2;
    }
    if (!found) return sw::kFileNotFound;
    // Selecting an EF returns no data and keeps the PIN and authentication results.
    if (!found->df) {
        currentEf_ = found->fid;
        return sw::kOk;
    }
    // Rights and a started transaction belong to one DF and end on leaving it. Selecting the
    // current DF again keeps them but clears the current EF.
    if (found->fid != currentDf_) {
        pinOk_ = false;
        authenticated_ = false;
        pending_ = {};
    }
    currentDf_ = found->fid;
    currentEf_ = 0;
    // FCI: DF name, then an empty proprietary template.
    Bytes fci{0x84, static_cast<uint8_t>(found->name.size())};
    fci.insert(fci.end(), found->name.begin(), found->name.end());
    fci.push_back(0xA5);
    fci.push_back(0x00);
    // For the purse DF, whose name has 9 bytes, the template holds 2 + 9 + 2 = 13 bytes, so the
    // answer starts 6F 0D 84 09.
    out = {0x6F, static_cast<uint8_t>(fci.size())};
    out.insert(out.end(), fci.begin(), fci.end());
    // A blocked purse is selected all the same; the warning tells the terminal, and Process lets
    // the FCI through with it.
    return appBlocked_ && found->fid == kPurseDf ? sw::kSelectedBlocked : sw::kOk;
}

uint16_t FmCosApplication::ReadBinary(const Cmd& c, Bytes& out, bool secure) {
    // With the top bit of P1 set, its low 5 bits are an SFI and P2 is the offset: 95 04 reads file
    // 0x15 from byte 4. Otherwise P1 and P2 form one offset into the current EF.
    const bool sfiForm = c.p1 & 0x80;
    File* f = TargetEf(sfiForm, c.p1 & 0x1F);
    if (!f) return sfiForm ? sw::kFileNotFound : sw::kNoEf;
    if (f->records) return sw::kNotRecordFile;
    if (!Allowed(f->read)) return sw::kSecurity;
    if (secure) {
        // The MAC covers the header with its Lc, from the last challenge.
        if (c.data.size() != 4) return sw::kWrongLength;
        if (!keys_.empty()) {
            if (challenge_.empty()) return sw::kConditions;
            const Bytes iv = ChallengeIv();
            // The challenge is used up before the comparison, so a wrong MAC needs a new GET
            // CHALLENGE before another try.
            challenge_.clear();
            if (!MacOk(kExternalKey, iv.data(), Bytes{c.cla, c.ins, c.p1, c.p2, 0x04},
                       c.data.data()))
                return sw::kSmWrong;
        }
    } else if (c.hasLc) {
        return sw::kWrongLength;
    }
    const size_t offset = sfiForm ? c.p2 : (size_t{c.p1} << 8 | c.p2);
    if (offset > f->data.size()) return sw::kBadOffset;
    // A missing Le and an Le of 0 both ask for up to 256 bytes.
    const size_t want = c.le <= 0 ? 256 : static_cast<size_t>(c.le);
    const size_t n = std::min(want, f->data.size() - offset);
    out.assign(f->data.begin() + static_cast<std::ptrdiff_t>(offset),
               f->data.begin() + static_cast<std::ptrdiff_t>(offset + n));
    // Asking for 32 bytes of the 30 byte file returns 30 with the end of file warning. With Le 0
    // or none, a short result is plain success.
    return n < want && c.le > 0 ? sw::kEndOfFile : sw::kOk;
}

uint16_t FmCosApplication::UpdateBinary(const Cmd& c) {
    const bool sfiForm = c.p1 & 0x80;
    File* f = TargetEf(sfiForm, c.p1 & 0x1F);
    if (!f) return sfiForm ? sw::kFileNotFound : sw::kNoEf;
    if (f->records) return sw::kNotRecordFile;
    if (!Allowed(f->write)) return sw::kSecurity;
    const size_t offset = sfiForm ? c.p2 : (size_t{c.p1} << 8 | c.p2);
    if (offset > f->data.size()) return sw::kBadOffset;
    // The file does not grow. The subtraction cannot wrap because the offset was checked against
    // the size just above.
    if (c.data.size() > f->data.size() - offset) return sw::kWrongLength;
    std::copy(c.data.begin(), c.data.end(), f->data.begin() + static_cast<std::ptrdiff_t>(offset));
    return sw::kOk;
}

uint16_t FmCosApplication::ReadRecord(const Cmd& c, Bytes& out) {
    // The low 3 bits of P2 must be 4, meaning that P1 is a record number, and the upper 5 bits are
    // the SFI, 0 for the current EF. P2 0xC4 reads the log, SFI 0x18.
    if ((c.p2 & 0x07) != 0x04) return sw::kWrongP1P2;
    const uint8_t sfi = c.p2 >> 3;
    File* f = TargetEf(sfi != 0, sfi);
    if (!f) return sfi ? sw::kFileNotFound : sw::kNoEf;
    if (!f->records) return sw::kNotRecordFile;
    if (!Allowed(f->read)) return sw::kSecurity;
    // Record numbers start at 1, so 0 is refused before it can wrap in the index below.
    if (c.p1 == 0 || c.p1 > f->rows.size()) return sw::kRecordNotFound;
    out = f->rows[c.p1 - 1u];
    // A smaller Le shortens the record. A larger one returns the record as it is, with no warning.
    if (c.le > 0 && static_cast<size_t>(c.le) < out.size()) out.resize(static_cast<size_t>(c.le));
    return sw::kOk;
}

uint16_t FmCosApplication::WriteRecord(const Cmd& c, bool append) {
    if (!append && (c.p2 & 0x07) != 0x04) return sw::kWrongP1P2;
    // Appending names no record, so P1 and the low 3 bits of P2 must be 0, while the upper bits
    // still carry the SFI.
    if (append && ((c.p2 & 0x07) != 0 || c.p1 != 0)) return sw::kWrongP1P2;
    const uint8_t sfi = c.p2 >> 3;
    File* f = TargetEf(sfi != 0, sfi);
    if (!f) return sfi ? sw::kFileNotFound : sw::kNoEf;
    if (!f->records) return sw::kNotRecordFile;
    if (!Allowed(f->write)) return sw::kSecurity;
    if (c.data.empty() || c.data.size() > f->recordSize) return sw::kWrongLength;
    if (!append) {
        if (c.p1 == 0 || c.p1 > f->rows.size()) return sw::kRecordNotFound;
        // The row is replaced as a whole, so a shorter update also shortens the record.
        f->rows[c.p1 - 1u] = c.data;
        return sw::kOk;
    }
    if (f->rows.size() >= f->maxRecords) return sw::kNoSpace;
    f->rows.push_back(c.data);
    return sw::kOk;
}

uint16_t FmCosApplication::Verify(const Cmd& c) {
    if (c.p1 != 0x00 || c.p2 != 0x00) return sw::kKeyNotFound;
    if (pinTries_ == 0) return sw::kPinBlocked;
    // Empty data asks for the tries left without using one: with 3 left the answer is 0x63C3.
    if (c.data.empty()) return static_cast<uint16_t>(sw::kPinWrong | pinTries_);
    if (c.data != pin_) {
        // A wrong PIN costs a try and also withdraws an earlier success. The last try answers
        // 0x6983 instead of 0x63C0, and from then on the right PIN is refused too.
        --pinTries_;
        pinOk_ = false;
        return pinTries_ ? static_cast<uint16_t>(sw::kPinWrong | pinTries_) : sw::kPinBlocked;
    }
    pinTries_ = kPinTries;
    pinOk_ = true;
    return sw::kOk;
}

uint16_t FmCosApplication::ChangePin(const Cmd& c) {
    // The data is the old PIN, 0xFF, then the new PIN, split at the first 0xFF: 12 34 56 FF 65 43
    // 21 changes 123456 to 654321.
    auto sep = std::find(c.data.begin(), c.data.end(), 0xFF);
    if (sep == c.data.end()) return sw::kWrongData;
    const Bytes old(c.data.begin(), sep), fresh(sep + 1, c.data.end());
    // The new length is checked before the old PIN, so a badly formed request costs no try.
    if (fresh.size() < 2 || fresh.size() > 6) return sw::kWrongLength;
    if (pinTries_ == 0) return sw::kPinBlocked;
    if (old != pin_) {
        --pinTries_;
        return pinTries_ ? static_cast<uint16_t>(sw::kPinWrong | pinTries_) : sw::kPinBlocked;
    }
    pin_ = fresh;
    pinTries_ = kPinTries;
    return sw::kOk;
}

uint16_t FmCosApplication::GetChallenge(const Cmd& c, Bytes& out) {
    if (c.p1 || c.p2) return sw::kWrongP1P2;
    if (c.le != 4 && c.le != 8) return sw::kWrongLength;
    // A new challenge replaces the previous one, which can then no longer be used.
    challenge_.clear();
    for (int i = 0; i < c.le; ++i) {
        // One xorshift step per byte, with the top 8 bits of the state as output. A state of zero
        // would stay zero, so seed_ must start with another value.
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        challenge_.push_back(static_cast<uint8_t>(seed_ >> 24));
    }
    out = challenge_;
    return sw::kOk;
}

uint16_t FmCosApplication::ExternalAuthenticate(const Cmd& c) {
    if (c.p1 != 0x00) return sw::kWrongP1P2;
    if (c.data.size() != 8) return sw::kWrongLength;
    const uint8_t* key = Key(c.p2);
    if (!key) return sw::kKeyNotFound;
    if (challenge_.empty()) return sw::kConditions;
    const Bytes iv = ChallengeIv();
    // One challenge serves one attempt, whether it succeeds or not.
    challenge_.clear();
    uint8_t expected[8];
    // The expected answer is the challenge, filled to 8 bytes with zeros, enciphered under the key
    // that P2 names.
    TripleDes(false, key, iv.data(), expected);
    // A wrong answer also withdraws an authentication made earlier.
    authenticated_ = std::equal(c.data.begin(), c.data.end(), expected);
    return authenticated_ ? sw::kOk : sw::kAuthFailed;
}

uint16_t FmCosApplication::InternalAuthenticate(const Cmd& c, Bytes& out) {
    if (c.data.size() != 8) return sw::kWrongLength;
    const uint8_t* key = Key(c.p2);
    if (!key) return sw::kKeyNotFound;
    out.resize(8);
    // P1 0x00 enciphers the 8 bytes and other values decipher them. The challenge plays no part
    // here.
    TripleDes(c.p1 != 0x00, key, c.data.data(), out.data());
    return sw::kOk;
}

uint16_t FmCosApplication::WriteKey(const Cmd& c) {
    // Personalisation: free while the key file is empty, then only after external authentication.
    if (!keys_.empty() && !authenticated_) return sw::kSecurity;
    if (c.p1 != 0x01) return sw::kWrongP1P2;
    if (c.data.size() != 16) return sw::kWrongLength;
    // Overwrites a key with the same identifier. Storing the first key ends the free phase, so the
    // next WriteKey, CreateFile or EraseDf needs an external authentication.
    keys_[c.p2] = c.data;
    return sw::kOk;
}

uint16_t FmCosApplication::CreateFile(const Cmd& c) {
    if (!keys_.empty() && !authenticated_) return sw::kSecurity;
    if (c.data.size() < 3) return sw::kWrongLength;
    const uint16_t fid = static_cast<uint16_t>(c.p1 << 8 | c.p2);
    // Files are kept in one map for the whole card, so an identifier used in another DF is taken
    // here too.
    if (files_.count(fid)) return sw::kFileExists;
    // The fourth data byte chooses the write access of an EF: 28 00 20 01 makes a 32 byte file
    // that needs the PIN for writing. For a DF that byte begins the name, and this value is not
    // used.
    const Access write = c.data.size() > 3 && c.data[3] == 0x01   ? Access::Pin
                         : c.data.size() > 3 && c.data[3] == 0x02 ? Access::Auth
                                                                  : Access::Free;
    switch (c.data[0]) {
        case 0x28:
            files_[fid] = Ef(fid, currentDf_, ReadBe(c.data.data() + 1, 2), write);
            break;
        case 0x2A:
        case 0x2E:
            // For record files the two size bytes are the number of records and the longest
            // record, not one 16-bit size.
            files_[fid] = RecordEf(fid, currentDf_, c.data[1], c.data[2], write, c.data[0] == 0x2E);
            break;
        case 0x38:
            files_[fid] = Df(fid, currentDf_, Bytes(c.data.begin() + 3, c.data.end()));
            break;
        default:
            return sw::kWrongData;
    }
    return sw::kOk;
}

uint16_t FmCosApplication::EraseDf() {
    if (!keys_.empty() && !authenticated_) return sw::kSecurity;
    // Everything below the current DF goes, deepest first.
    bool removed = true;
    while (removed) {
        removed = false;
        for (auto it = files_.begin(); it != files_.end(); ++it) {
            if (it->first == kMf || it->first == currentDf_) continue;
            uint16_t up = it->second.parent;
            bool below = false;
            for (int depth = 0; depth < 8 && !below; ++depth) {
                below = up == currentDf_;
                if (up == kMf) break;
                up = files_.count(up) ? files_[up].parent : kMf;
            }
            if (below) {
                files_.erase(it);
                removed = true;
                // Erasing makes the iterator invalid, so the loop ends here and the scan starts
                // again from the beginning.
                break;
            }
        }
    }
    // Erasing at the MF empties the key file too, which opens free personalisation again. Balances
    // and the PIN stay.
    if (currentDf_ == kMf) keys_.clear();
    currentEf_ = 0;
    authenticated_ = false;
    return sw::kOk;
}

// Card block, application block and unblock, PIN unblock and reload: the MAC ends the data and
// covers the header with Lc and the data before it, from the last challenge.
uint16_t FmCosApplication::Management(const Cmd& c) {
    // The 4 MAC bytes must be there even on a card without keys, where their value is not
    // compared.
    if (c.data.size() < 4) return sw::kWrongLength;
    const Bytes body(c.data.begin(), c.data.end() - 4);
    if (!keys_.empty()) {
        if (challenge_.empty()) return sw::kConditions;
        const Bytes iv = ChallengeIv();
        challenge_.clear();
        // Lc counts the MAC as well: a command with no body is covered as its four header bytes
        // and 04.
        Bytes covered{c.cla, c.ins, c.p1, c.p2, static_cast<uint8_t>(c.data.size())};
        covered.insert(covered.end(), body.begin(), body.end());
        if (!MacOk(kExternalKey, iv.data(), covered, c.data.data() + body.size()))
            return sw::kMacWrong;
    }
    switch (c.ins) {
        case 0x16:
            cardBlocked_ = true;
            return sw::kOk;
        case 0x1E:
            appBlocked_ = true;
            return sw::kOk;
        case 0x18:
            appBlocked_ = false;
            return sw::kOk;
        case 0x24: {
            // The enciphered PIN block: length, PIN, 0xFF padding, under the card key.
            if (body.size() != 8) return sw::kWrongLength;
            if (const uint8_t* key = Key(kExternalKey)) {
                uint8_t block[8];
                TripleDes(true, key, body.data(), block);
                // For PIN 123456 the deciphered block starts 03 12 34 56. The bytes after the PIN
                // are not compared, and without a card key the block is not looked at.
                if (block[0] != pin_.size() || !std::equal(pin_.begin(), pin_.end(), block + 1))
                    return sw::kWrongData;
            }
            // Gives back the three tries and leaves the PIN as it was; the holder still has to
            // verify it.
            pinTries_ = kPinTries;
            return sw::kOk;
        }
        case 0x5E:
            if (body.size() < 2 || body.size() > 6) return sw::kWrongLength;
            pin_ = body;
            pinTries_ = kPinTries;
            return sw::kOk;
    }
    return sw::kInsUnknown;
}

uint16_t FmCosApplication::Initialize(const Cmd& c, Bytes& out) {
    uint8_t type;
    switch (c.p1) {
        case 0x00:
            type = kTypeLoad;
            break;
        case 0x01:
            type = kTypePurchase;
            break;
        case 0x02:
            type = kTypeCashWithdraw;
            break;
        case 0x05:
            type = kTypeUnload;
            break;
        default:
            return sw::kWrongP1P2;
    }
    if (c.p2 != 0x01 && c.p2 != 0x02) return sw::kWrongP1P2;
    // Key index 1, amount 4 and terminal number 6 bytes.
    if (c.data.size() != 11) return sw::kWrongLength;
    // The deposit (P2 0x01) asks for the PIN first.
    if (c.p2 == 0x01 && !pinOk_) return sw::kSecurity;
    if (!keys_.empty() && !Key(c.data[0])) return sw::kKeyIndex;
    Purse& p = purses_[c.p2 - 1u];
    const uint32_t amount = ReadBe(c.data.data() + 1, 4);
    const bool credit = type == kTypeLoad;
    if (credit && p.balance + amount > kMaxBalance) return sw::kConditions;
    if (type == kTypeUnload || type == kTypeCashWithdraw) {
        // Unload and cash withdrawal are limited to the balance. A purchase may also use the
        // overdraw: a balance of 300 and an overdraw of 200 cover 500.
        if (amount > p.balance) return sw::kNoFunds;
    } else if (type == kTypePurchase && amount > p.balance + p.overdraw) {
        return sw::kNoFunds;
    }
    // The checks lie above this line, so a refused command leaves an earlier started transaction
    // in place, while an accepted one replaces it.
    pending_ = {};
    pending_.type = type;
    pending_.purse = c.p2 - 1;
    pending_.key = c.data[0];
    pending_.amount = amount;
    pending_.terminal.assign(c.data.begin() + 5, c.data.end());
    Bytes random;
    Cmd challenge;
    challenge.le = 4;
    GetChallenge(challenge, random);
    // The 4 random bytes belong to this transaction. Clearing the challenge keeps them from
    // serving an external authentication or a management MAC as well, and drops a challenge
    // fetched earlier.
    challenge_.clear();
    // Load and unload count on the online counter of the purse, purchase and cash withdrawal on
    // the offline one.
    const bool online = type == kTypeLoad || type == kTypeUnload;
    const uint16_t counter = online ? p.online : p.offline;
    // The vector is the random number, the counter and two more bytes: random AA BB CC DD with
    // counter 1 gives AA BB CC DD 00 01 80 00 for a load. For purchase and withdrawal, Complete
    // replaces the last two bytes.
    std::copy(random.begin(), random.end(), pending_.iv);
    pending_.iv[4] = static_cast<uint8_t>(counter >> 8);
    pending_.iv[5] = static_cast<uint8_t>(counter);
    pending_.iv[6] = online ? 0x80 : 0x00;
    pending_.iv[7] = 0x00;
    const uint32_t shown = static_cast<uint32_t>(p.balance);
    out.clear();
    Be(out, shown, 4);
    Be(out, counter, 2);
    // Only the offline answer carries the overdraw, and only the online one ends with a MAC, so
    // the lengths are 15 and 16 bytes.
    if (!online) Be(out, p.overdraw, 3);
    out.push_back(0x01);  // key version
    out.push_back(0x00);  // algorithm: triple-DES
    out.insert(out.end(), random.begin(), random.end());
    if (online) {
        Bytes covered;
        Be(covered, shown, 4);
        Be(covered, amount, 4);
        covered.push_back(type);
        covered.insert(covered.end(), pending_.terminal.begin(), pending_.terminal.end());
        // Covers balance, amount, type and terminal number, so that the host can check the card
        // before it authorises a load or unload.
        const Bytes mac1 = CardMac(pending_.key, pending_.iv, covered);
        out.insert(out.end(), mac1.begin(), mac1.end());
    }
    return sw::kOk;
}

void FmCosApplication::Log(uint16_t counter, uint32_t amount, uint8_t type, const Bytes& terminal,
                           const uint8_t* date, const uint8_t* time) {
    File* log = FindFile(kLogFile);
    // The log file can be erased like other files. The transaction then completes without a log
    // row.
    if (!log) return;
    Bytes row;
    Be(row, counter, 2);
    Be(row, purses_[1].overdraw, 3);
    Be(row, amount, 4);
    row.push_back(type);
    row.insert(row.end(), terminal.begin(), terminal.end());
    // The fields so far make 2 + 3 + 4 + 1 + 6 = 16 bytes; the resize keeps date and time at a
    // fixed place whatever the length of the terminal number.
    row.resize(16, 0x00);
    row = Cat(Cat(row, date, 4), time, 3);
    // New rows go in front, so record 1 is the latest transaction, and the oldest row drops out
    // when the file is over its maximum.
    log->rows.insert(log->rows.begin(), row);
    if (log->rows.size() > log->maxRecords) log->rows.pop_back();
}

uint16_t FmCosApplication::Complete(const Cmd& c, Bytes& out) {
    uint8_t want;
    size_t lead = 0;  // the terminal transaction number before date, time and MAC
    if (c.ins == 0x52 && c.p1 == 0x00) {
        want = kTypeLoad;
    } else if (c.ins == 0x54 && c.p1 == 0x01) {
        want = kTypePurchase;
        lead = 4;
    } else if (c.ins == 0x54 && c.p1 == 0x03) {
        want = kTypeUnload;
    } else {
        return sw::kWrongP1P2;
    }
    // The 11 bytes are date 4, time 3 and MAC 4. A purchase has 4 more in front, 15 in all.
    if (c.data.size() != lead + 11) return sw::kWrongLength;
    const bool debit = want == kTypePurchase;
    // A type of 0 means nothing was started. The debit form finishes a purchase or a cash
    // withdrawal, while load and unload must match exactly what Initialize started.
    if (!pending_.type ||
        (debit ? pending_.type != kTypePurchase && pending_.type != kTypeCashWithdraw
               : pending_.type != want))
        return sw::kConditions;
    Pending t = pending_;
    // Cleared before the MAC is checked, so a wrong MAC ends the transaction and the terminal must
    // initialize again. Balance and counters are still unchanged at that point.
    pending_ = {};
    const uint8_t* date = c.data.data() + lead;
    const uint8_t* time = date + 4;
    const uint8_t* mac = time + 3;
    if (debit) {
        // The low half of the terminal transaction number completes the vector: number 00 00 00 07
        // puts 00 07 in the last two bytes.
        t.iv[6] = c.data[2];
        t.iv[7] = c.data[3];
    }
    Bytes amount;
    Be(amount, t.amount, 4);
    Bytes covered = amount;
    covered.push_back(t.type);
    covered.insert(covered.end(), t.terminal.begin(), t.terminal.end());
    covered = Cat(Cat(covered, date, 4), time, 3);
    if (!MacOk(t.key, t.iv, covered, mac)) return sw::kMacWrong;

    Purse& p = purses_[static_cast<size_t>(t.purse)];
    const bool online = t.type == kTypeLoad || t.type == kTypeUnload;
    // Taken before the increment, so the log and the proof carry the same counter value that
    // Initialize sent out.
    const uint16_t counter = online ? p.online : p.offline;
    // The amount is widened before the minus sign; negating it as an unsigned 32-bit value would
    // turn 100 into 4294967196.
    p.balance += t.type == kTypeLoad ? t.amount : -static_cast<int64_t>(t.amount);
    if (online)
        ++p.online;
    else
        ++p.offline;
    Log(counter, t.amount, t.type, t.terminal, date, time);

    // TAC: amount, type, terminal, (transaction number,) date, time, from a zero vector.
    Bytes tacData = amount;
    tacData.push_back(t.type);
    tacData.insert(tacData.end(), t.terminal.begin(), t.terminal.end());
    tacData = Cat(tacData, c.data.data(), lead);
    tacData = Cat(Cat(tacData, date, 4), time, 3);
    const uint8_t zero[8] = {};
    const Bytes tac = CardMac(t.key, zero, tacData);
    Bytes balance;
    Be(balance, static_cast<uint32_t>(p.balance), 4);
    // For an unload the card confirms the new balance, so this has to follow the update above.
    // Other types confirm the amount.
    const Bytes cardMac = CardMac(t.key, t.iv, t.type == kTypeUnload ? balance : amount);
    if (t.type == kTypeLoad)
        out = tac;
    else if (t.type == kTypeUnload)
        out = cardMac;
    else
        out = Cat(tac, cardMac);
    // The proof holds both values, 8 bytes, even for load and unload, whose direct answer is just
    // one of them.
    Proof proof{t.type, counter, Cat(tac, cardMac)};
    proofs_.push_back(proof);
    // Keeps the eight latest proofs, with the oldest at the front.
    if (proofs_.size() > 8) proofs_.erase(proofs_.begin());
    return sw::kOk;
}

uint16_t FmCosApplication::UpdateOverdraw(const Cmd& c, Bytes& out) {
    if (c.p1 || c.p2) return sw::kWrongP1P2;
    if (c.data.size() != 14) return sw::kWrongLength;
    if (!keys_.empty()) {
        if (challenge_.empty()) return sw::kConditions;
        const Bytes iv = ChallengeIv();
        challenge_.clear();
        // Covers the first 10 data bytes and no header, under the purse key, unlike Management,
        // which covers the header and uses the external key.
        if (!MacOk(kPurseKeyIndex, iv.data(), Bytes(c.data.begin(), c.data.begin() + 10),
                   c.data.data() + 10))
            return sw::kMacWrong;
    }
    purses_[1].overdraw = ReadBe(c.data.data(), 3);
    Bytes tacData(c.data.begin(), c.data.begin() + 3);
    // The type goes between the 3 byte limit and the 7 bytes that follow it, so the TAC covers 11
    // bytes in an order different from the command data.
    tacData.push_back(kTypeOverdraw);
    tacData.insert(tacData.end(), c.data.begin() + 3, c.data.begin() + 10);
    const uint8_t zero[8] = {};
    out = CardMac(kPurseKeyIndex, zero, tacData);
    return sw::kOk;
}

uint16_t FmCosApplication::TransactionProof(const Cmd& c, Bytes& out) {
    if (c.data.size() != 2) return sw::kWrongLength;
    const uint16_t counter = static_cast<uint16_t>(ReadBe(c.data.data(), 2));
    // Searches from the newest. The two purses count separately, so the same type and counter can
    // occur twice, and the later transaction is the one returned.
    for (auto it = proofs_.rbegin(); it != proofs_.rend(); ++it) {
        if (it->type == c.p2 && it->counter == counter) {
            out = it->answer;
            return sw::kOk;
        }
    }
    return sw::kNoProof;
}

uint16_t FmCosApplication::Balance(const Cmd& c, Bytes& out) {
    if (c.p1 != 0x00 || (c.p2 != 0x01 && c.p2 != 0x02)) return sw::kWrongP1P2;
    // The same rule as in Initialize: the deposit needs a verified PIN, the other purse does not.
    if (c.p2 == 0x01 && !pinOk_) return sw::kSecurity;
    out.clear();
    Be(out, static_cast<uint32_t>(purses_[c.p2 - 1u].balance), 4);
    return sw::kOk;
}

namespace {

// fmcos[:uid=HEX][,keys=HEX16][,pin=HEX][,balance=N]
const CardRegistrar kFmCos(
    "fmcos",
    "FM COS CPU card with files, PIN and a PBOC purse [uid=,keys=16-byte hex,pin=hex "
    "(123456),balance=cents]",
    [](const std::string& text) -> std::unique_ptr<Card> {
        CardOptions o(text);
        auto uid = o.Hex("uid", {4, 7, 10});
        auto keys = o.Hex("keys", {16});
        auto pin = o.Hex("pin");
        auto balance = o.Number("balance", 0x7FFFFFFF);
        // The same 2 to 6 bytes that ChangePin and Management accept. A longer PIN would also not
        // fit the 8 byte block used for unblocking.
        if (pin && (pin->size() < 2 || pin->size() > 6)) {
            RefuseCardOption("option pin=" + HexText(*pin) + " needs 2 to 6 bytes in hex");
            return nullptr;
        }
        if (!o.Finish()) return nullptr;
        auto card = std::make_unique<Iso14443_4Card>(uid.value_or(Bytes{}));
        // The card takes ownership of the application. An omitted keys option is passed on as no
        // value, which leaves the key file empty, while an omitted pin becomes 123456.
        card->AddApplication(
            std::make_unique<FmCosApplication>(keys, pin.value_or(Bytes{0x12, 0x34, 0x56}),
                                               static_cast<uint32_t>(balance.value_or(0))));
        return card;
    });

}  // namespace
}  // namespace kr::sim::fmcos
